#include "pack/lz/lz20_entry_encoder.h"

#include <cstdlib>
#include <cstring>

#include "codec/frame.h"
#include "pack/filters/filter_choice.h"

namespace vlr::pack {

namespace {

bool Numbers(const char* s, u32* out, int max, int& count) {
  count = 0;
  while (*s && count < max) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (end == s || v > 0xFFFFFFFFul) return false;
    out[count++] = static_cast<u32>(v);
    s = end;
    if (*s == ',') ++s;
    else if (*s) return false;
  }
  return *s == 0 && count > 0;
}

}  // namespace

bool ParsePackOption(const char* arg, PackSettings& st, std::string& error) {
  error.clear();
  auto value = [arg](const char* name) -> const char* {
    const std::size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 ? arg + n : nullptr;
  };
  u32 v[5] = {};
  int count = 0;
  if (arg[0] == '-' && arg[1] == 'm' && arg[2] >= '0' && arg[2] <= '9' && arg[3] == 0) {
    st.level = static_cast<u32>(arg[2] - '0');
  } else if (const char* x = value("--x86=")) {
    if (!std::strcmp(x, "auto")) st.x86 = X86Mode::Auto;
    else if (!std::strcmp(x, "on")) st.x86 = X86Mode::On;
    else if (!std::strcmp(x, "off")) st.x86 = X86Mode::Off;
    else error = "--x86 takes auto, on or off";
  } else if (const char* f = value("--filters=")) {
    if (!std::strcmp(f, "auto")) st.sniffMedia = true;
    else error = "--filters takes auto";
  } else if (const char* dl = value("--delta=")) {
    if (!Numbers(dl, v, 3, count) || v[0] > 2 || (count > 1 && (v[1] < 1 || v[1] > 4))) {
      error = "--delta takes KIND (0..2)[,CHANNELS (1..4)[,START]]";
    } else {
      st.filters = codec::FILTER_DELTA;
      st.delta = {v[0], count > 1 ? v[1] : 1, count > 2 ? v[2] : 0};
    }
  } else if (const char* rg = value("--rgb=")) {
    if (!Numbers(rg, v, 5, count) || v[0] == 0 || count == 3 ||
        (count >= 4 && (v[2] == 0 || v[3] < v[2]))) {
      error = "--rgb takes WIDTH[,START[,STEP,MAX[,ADAPTIVE]]]";
    } else {
      st.filters = codec::FILTER_RGB;
      RgbParams p;
      p.width = v[0];
      if (count > 1) p.startOffset = v[1];
      if (count > 3) p.periodStep = v[2], p.periodMax = v[3];
      if (count > 4) p.adaptive = v[4];
      st.rgb = p;
    }
  } else if (const char* md = value("--media=")) {
    if (!Numbers(md, v, 4, count) || count < 3 || (v[0] != 8 && v[0] != 16) || v[1] < 1 ||
        v[1] > 4 || v[2] < 1 || v[2] > 4 || (count > 3 && v[3] > (v[0] == 16 ? 2u : 4u))) {
      error = "--media takes BITS (8 or 16),CHANNELS (1..4),MODELS (1..4)[,PREDICTOR]";
    } else {
      st.media = {true, v[0] == 16 ? 1u : 0u, count > 3 ? v[3] : 0, v[1], v[2]};
    }
  } else {
    return false;
  }
  return true;
}

u8 Lz20EntryEncoder::Method() const {
  const u32 l = settings_.level;
  return static_cast<u8>(l <= 2 ? 1 : l <= 5 ? 2 : l <= 7 ? 3 : 4);
}

u32 Lz20EntryEncoder::Prepare(const u8* head, std::size_t length, u64 size, bool solidGroup) {
  planned_ = Lz20Options{};
  planned_.level = settings_.level == 0 ? 1 : settings_.level;
  if (settings_.dictExponent >= 0) planned_.dictExponent = static_cast<u32>(settings_.dictExponent);
  else if (!solidGroup) planned_.dictExponent = Lz20ExponentFor(size);
  filterName_ = "";
  if (settings_.filters != 0) {
    planned_.filters = settings_.filters;
    planned_.delta = settings_.delta;
    planned_.rgb = settings_.rgb;
    filterName_ = settings_.filters == codec::FILTER_DELTA ? "delta" : "rgb";
  } else {
    filterName_ = SuggestFilters(head, length,
                                 settings_.sniffMedia ? FilterSniff::All : FilterSniff::Executables,
                                 planned_);
  }
  if (settings_.media.enabled) planned_.media = settings_.media;  // given beats sniffed
  if (settings_.x86 == X86Mode::Off) planned_.filters &= ~codec::FILTER_X86;
  if (settings_.x86 == X86Mode::On) planned_.filters |= codec::FILTER_X86;
  if (planned_.filters == codec::FILTER_X86) filterName_ = "x86";
  else if ((planned_.filters & codec::FILTER_X86) == 0 && !std::strcmp(filterName_, "x86")) filterName_ = "";
  // The header is announced before packing; if x86 must be dropped, it stays with no flags.
  planned_.alwaysFilterHeader = planned_.filters != 0;
  return planned_.dictExponent;
}

bool Lz20EntryEncoder::Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) {
  if (size > kLz20MaxEntrySize) return false;
  data_.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < data_.size()) {
    const i64 n = input.Read(data_.data() + got, data_.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  packed_.clear();
  Lz20Options options = planned_;
  ChooseWaveCoding(data_.data(), data_.size(), options);  // the header stays announced
  Lz20EntryResult info;
  if (!encoder_.Encode(data_.data(), data_.size(), options, solid, packed_, &info)) return false;
  return packed_.empty() || output.Write(packed_.data(), packed_.size());
}

}  // namespace vlr::pack
