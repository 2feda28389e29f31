// The choice between method 6 and the LZ methods (see text_choice.h).
#include "pack/text/text_choice.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pack/lz/lz20_encoder.h"
#include "pack/text/text_encoder.h"

namespace vlr::pack {

namespace {

bool ParseUnsigned(const char* s, u32 lo, u32 hi, u32* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  // strtoul alone would skip leading blanks and take a sign, so the first character must be a
  // digit and nothing may follow the number: "", " 8", "-1" and "8x" all fail, and *out stays
  // untouched.
  if (*s < '0' || *s > '9' || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<u32>(v);
  return true;
}

}  // namespace

bool ParseTextOption(const char* arg, TextSettings& st, std::string& error) {
  const auto value = [arg](const char* prefix) -> const char* {
    const std::size_t n = std::strlen(prefix);
    return std::strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
  };
  if (!std::strcmp(arg, "--method=6")) {
    st.method = TextMethod::Always;
  } else if (!std::strcmp(arg, "--method=lz")) {
    st.method = TextMethod::Never;
  } else if (!std::strcmp(arg, "--method=auto")) {
    st.method = TextMethod::Auto;
    return false;  // also the LZ packer's option
  } else if (const char* o = value("--order=")) {
    // A bad number still ends in true, because the argument was this option; the caller has to
    // look at error as well.
    if (!ParseUnsigned(o, codec::kTextMinOrder, codec::kTextMaxOrder, &st.order))
      error = "--order takes a number from 2 to 16";
  } else if (const char* m = value("--model-memory=")) {
    if (!ParseUnsigned(m, 1, codec::kTextMaxMemoryMiB, &st.memoryMiB))
      error = "--model-memory takes a number of MiB from 1 to 1023";
  } else {
    return false;
  }
  return true;
}

bool LooksLikeText(const u8* data, std::size_t n) {
  std::size_t control = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const u8 b = data[i];
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r') ++control;
  }
  // 200 bytes may hold 2 control bytes, 99 bytes none (1 * 100 > 99). Empty input passes, and
  // bytes from 0x80 up never count against the text.
  return control * 100 <= n;  // at most 1 %
}

bool TextWins(const u8* sample, std::size_t n, u32 level, const TextSettings& st) {
  if (n == 0) return false;
  TextEntryEncoder text(level, st.order, st.memoryMiB, false);
  // Sized for the sample, not the whole file: 256 KiB asks for (3 MiB >> 20) + 1 = 4 MiB unless
  // the settings fix the memory.
  const TextParams p = text.ParamsFor(n);
  TextEncoder enc;
  std::vector<u8> packedText;
  if (!enc.Begin(packedText, false, p.order, p.memoryMiB)) return false;
  enc.Encode(sample, n);
  // Flushes the coder's tail, which has to be in packedText before the sizes are compared.
  enc.End();

  Lz20Options options;
  options.level = level;
  options.dictExponent = Lz20ExponentFor(n);
  Lz20Encoder lz;
  std::vector<u8> packedLz;
  // A side that cannot run loses to the other; equal sizes go to LZ.
  if (!lz.Encode(sample, n, options, false, packedLz)) return true;
  return packedText.size() < packedLz.size();
}

}  // namespace vlr::pack
