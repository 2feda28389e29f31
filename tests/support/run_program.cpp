// Running a built program in a child process (see run_program.h).
#include "support/run_program.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/temp_dir.h"

extern char** environ;

namespace vlr::test {

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& given) {
  TempDir dir;
  // Without a terminal the module would reopen itself in the desktop's terminal emulator:
  // no desktop session unless the test gives one.
  std::vector<std::string> env = {"DISPLAY=", "WAYLAND_DISPLAY="};
  env.insert(env.end(), given.begin(), given.end());
  std::string outPath = dir.Join("out");
  std::string errPath = dir.Join("err");

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& change : env) {
      std::string name = change.substr(0, change.find('='));
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) environment.push_back(entry);
  }
  for (std::size_t i = 0; i < env.size(); ++i) {
    const std::string& change = env[i];
    const std::string name = change.substr(0, change.find('=') + 1);
    bool later = false;  // a later entry for the same name wins
    for (std::size_t j = i + 1; j < env.size(); ++j) later |= env[j].rfind(name, 0) == 0;
    if (change.back() != '=' && !later) environment.push_back(change);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ProgramRun run;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.err = std::string("cannot start ") + program + ": " + std::strerror(rc);
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  auto out = ReadWholeFile(outPath);
  auto err = ReadWholeFile(errPath);
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

bool ModuleFitsSelfExtractor() {
  struct stat st {};
  // Room for the data block and the main block below the 256 KiB mark.
  return ::stat(VLR_SFX_BIN, &st) == 0 && st.st_size < 240 * 1024;
}

}  // namespace vlr::test
