// The version 20 LZ packer as the writer's entry encoder (see lz20_entry_encoder.h).
#include "pack/lz/lz20_entry_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/filters/filter_flags.h"
#include "common/format.h"
#include "pack/filters/filter_choice.h"

namespace vlr::pack {

namespace {

// Reads comma-separated decimal values into out, at most max of them, and leaves how many in
// count. On false, out and count may hold a partly read list, so callers look at them only after
// true.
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
  // Text left over here means more than max values were given: with max 3, "0,2,8,5" stops before
  // the 5 and is refused. An empty string fails on the count.
  return *s == 0 && count > 0;
}

}  // namespace

// False means only that arg is no option known here. A known option with a bad value returns true
// with error set and st unchanged, so callers must check both.
bool ParsePackOption(const char* arg, PackSettings& st, std::string& error) {
  error.clear();
  // The name passed in includes the "=", so the result points at the value itself, or is null when
  // arg is another option.
  auto value = [arg](const char* name) -> const char* {
    const std::size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 ? arg + n : nullptr;
  };
  u32 v[5] = {};
  int count = 0;
  // The tests run left to right and stop at the first mismatch, so a short argument such as "-m"
  // is not read past its terminator.
  if (arg[0] == '-' && arg[1] == 'm' && arg[2] >= '0' && arg[2] <= '9' && arg[3] == 0) {
    st.level = static_cast<u32>(arg[2] - '0');
  } else if (const char* x = value("--x86=")) {
    if (!std::strcmp(x, "auto")) st.x86 = X86Mode::Auto;
    else if (!std::strcmp(x, "on")) st.x86 = X86Mode::On;
    else if (!std::strcmp(x, "off")) st.x86 = X86Mode::Off;
    else error = "--x86 takes auto, on or off";
  } else if (const char* mt = value("--method=")) {
    if (!std::strcmp(mt, "auto")) st.method = 0;
    else if (!std::strcmp(mt, "7")) st.method = kRangeLz20Method;
    else error = "--method takes auto, lz, 6 or 7";
  } else if (const char* f = value("--filters=")) {
    if (!std::strcmp(f, "auto")) st.sniffMedia = true;
    else error = "--filters takes auto";
  } else if (const char* sm = value("--samples=")) {
    if (!std::strcmp(sm, "auto")) st.samples = SampleMode::Auto;
    else if (!std::strcmp(sm, "on")) st.samples = SampleMode::On;
    else if (!std::strcmp(sm, "off")) st.samples = SampleMode::Off;
    else error = "--samples takes auto, on or off";
  } else if (const char* dl = value("--delta=")) {
    if (!Numbers(dl, v, 3, count) || v[0] > 2 || (count > 1 && (v[1] < 1 || v[1] > 4))) {
      error = "--delta takes KIND (0..2)[,CHANNELS (1..4)[,START]]";
    } else {
      // Assigned, not or-ed: of several --delta and --rgb options the last one wins, which keeps
      // the two filters exclusive as Lz20OptionsValid demands.
      st.filters = codec::FILTER_DELTA;
      st.delta = {v[0], count > 1 ? v[1] : 1, count > 2 ? v[2] : 0};
    }
  } else if (const char* rg = value("--rgb=")) {
    // Exactly three values are refused because STEP needs its MAX: "640,0,3" fails, "640,0,3,3000"
    // passes. What is left out keeps the defaults of RgbParams.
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
      // The fields go in the order enabled, wide, predictor, channels, models, unlike the option's
      // own order: "16,2,4,1" gives wide 1, predictor 1, channels 2, models 4.
      st.media = {true, v[0] == 16 ? 1u : 0u, count > 3 ? v[3] : 0, v[1], v[2]};
    }
  } else {
    return false;
  }
  return true;
}

u8 Lz20EntryEncoder::Method() const {
  if (Ranged()) return static_cast<u8>(kRangeLz20Method);
  const u32 l = settings_.level;
  return static_cast<u8>(l <= 2 ? 1 : l <= 5 ? 2 : l <= 7 ? 3 : 4);
}

// Builds the plan that X86Fits and Encode work from, so it has to run before them for an entry.
// Explicit settings go over sniffed ones, then whatever the chosen format or the entry's size
// rules out is removed.
u32 Lz20EntryEncoder::Prepare(const u8* head, std::size_t length, u64 size, bool solidGroup) {
  planned_ = Lz20Options{};
  solidGroup_ = solidGroup;
  planned_.level = settings_.level == 0 ? 1 : settings_.level;
  // Method 7 reaches 32 MiB back at every window size: its default window grows with the
  // file up to that.
  const u32 maxExponent = Ranged()  ? kRangeLz20MaxUsefulExponent
                          : Older() ? kLz11MaxDictExponent
                                    : kLz20DefaultDictExponent;
  // A lone entry gets the smallest window that holds it: 100,000 bytes need 128 KiB, exponent 2. A
  // solid group takes the maximum, since its entries must share one exponent or EncodeStream
  // refuses them.
  if (settings_.dictExponent >= 0) planned_.dictExponent = static_cast<u32>(settings_.dictExponent);
  else if (!solidGroup) planned_.dictExponent = Lz20ExponentFor(size, maxExponent);
  else planned_.dictExponent = maxExponent;
  filterName_ = "";
  // A filter given by hand skips sniffing altogether, so x86 then joins it only when switched on
  // explicitly.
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
  if (Older()) {
    // The older format has no RGB filter and no nine-predictor delta: sniffed ones go.
    const bool rgb = (planned_.filters & codec::FILTER_RGB) != 0;
    const bool nine = (planned_.filters & codec::FILTER_DELTA) && planned_.delta.kind > 1;
    if (rgb || nine) {
      planned_.filters &= ~(codec::FILTER_RGB | codec::FILTER_DELTA);
      filterName_ = "";
    }
  }
  if (settings_.media.enabled) planned_.media = settings_.media;  // given beats sniffed
  if (Ranged()) planned_.media = MediaOptions{};  // method 7 has no multimedia blocks
  if (settings_.x86 == X86Mode::Off) planned_.filters &= ~codec::FILTER_X86;
  // Stands before the size check, so that even a forced x86 filter is taken out again from 2 GiB
  // on.
  if (settings_.x86 == X86Mode::On) planned_.filters |= codec::FILTER_X86;
  // The x86 filter's position counters are 32-bit: larger entries go without it.
  if (size >= (u64{1} << 31)) planned_.filters &= ~codec::FILTER_X86;
  // The name is "x86" only when that filter is alone; beside delta or RGB the other filter's name
  // stays. A sniffed "x86" is cleared if the flag has gone since.
  if (planned_.filters == codec::FILTER_X86) filterName_ = "x86";
  else if ((planned_.filters & codec::FILTER_X86) == 0 && !std::strcmp(filterName_, "x86")) filterName_ = "";
  // The header is announced before packing; if x86 must be dropped, it stays with no flags.
  planned_.alwaysFilterHeader = planned_.filters != 0;
  return planned_.dictExponent;
}

namespace {

// The bytes read ahead (to choose the wave coding), then the rest of the input.
class HeadThenRest final : public ByteSource {
 public:
  // Keeps references only: the head vector and the input must outlive this object, and the head
  // must not change while it is read.
  HeadThenRest(const std::vector<u8>& head, ByteSource& rest) : head_(head), rest_(rest) {}
  // One call serves either the head or the rest, so it may return fewer bytes than asked at the
  // seam; readers have to loop. With an empty head, calls go straight to the input.
  i64 Read(u8* buffer, std::size_t count) override {
    if (at_ < head_.size()) {
      const std::size_t n = std::min(count, head_.size() - at_);
      std::memcpy(buffer, head_.data() + at_, n);
      at_ += n;
      return static_cast<i64>(n);
    }
    return rest_.Read(buffer, count);
  }

 private:
  const std::vector<u8>& head_;
  ByteSource& rest_;
  std::size_t at_ = 0;
};

}  // namespace

bool Lz20EntryEncoder::Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) {
  // A copy, so that the wave coding chosen for this entry does not alter the plan.
  Lz20Options options = planned_;
  head_.clear();
  if (options.media.enabled && (options.filters & codec::FILTER_DELTA)) {
    // The wave coding is chosen on the first MiB of samples (the header stays announced).
    const u64 want = std::min<u64>(size, u64{options.delta.startOffset} + (1u << 20));
    head_.resize(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < head_.size()) {
      // A read may come back short, hence the loop. An input that ends or fails before the wanted
      // bytes are in fails the entry with nothing written yet.
      const i64 n = input.Read(head_.data() + got, head_.size() - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    ChooseWaveCoding(head_.data(), head_.size(), options);
  }
  // The head has already been consumed from input, so it is replayed first and the packer still
  // sees all size bytes in order.
  HeadThenRest source(head_, input);
  if (Older()) return EncodeOlder(source, size, options, solid, output);
  if (Ranged()) return ranged_.EncodeStream(source, size, options, solid, output);
  return encoder_.EncodeStream(source, size, options, solid, output);
}

bool Lz20EntryEncoder::EncodeOlder(ByteSource& input, u64 size, const Lz20Options& options,
                                   bool solid, ByteSink& output) {
  // The older packer takes the entry whole (its windows are at most 4 MiB, the entry is
  // not bounded by that).
  if (size > 0xFFFFFFFFu - (u64{1} << 23)) return false;
  std::vector<u8> data(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < data.size()) {
    const i64 n = input.Read(data.data() + got, data.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  // The RGB parameters are not carried over: Prepare has taken that filter out for this format.
  Lz11Options o;
  o.level = options.level;
  o.dictExponent = options.dictExponent;
  o.filters = options.filters;
  o.delta = options.delta;
  o.media = options.media;
  o.alwaysFilterHeader = options.alwaysFilterHeader;
  std::vector<u8> packed;
  // Output is written once, after the entry has packed successfully; a failed pack leaves it
  // untouched.
  return older_.Encode(data.data(), data.size(), o, solid, packed) &&
         output.Write(packed.data(), packed.size());
}

// Runs the x86 filter over the entry as a trial and drops it from the plan when a target has no
// stored form. That still returns true; false means the input ended early or failed. The scan
// consumes input, so Encode needs the entry's bytes from the start again.
bool Lz20EntryEncoder::X86Fits(ByteSource& input, u64 size) {
  if (!(planned_.filters & codec::FILTER_X86)) return true;
  // The chunks begin where the entry will start in the decoder's window.
  const u32 window = format::WindowSize(planned_.dictExponent);
  const bool history = Ranged() ? ranged_.HasHistory() : Older() ? older_.HasHistory() : encoder_.HasHistory();
  const u32 at = Ranged() ? ranged_.WindowPosition() : Older() ? older_.WindowPosition() : encoder_.WindowPosition();
  // The start position decides where the filter's chunks are cut, so it must match the one the
  // encoder will use: the group's current position, or 0 without history.
  const u32 start = solidGroup_ && history ? at : 0;
  FilterStream scan;
  scan.Begin(codec::FILTER_X86, DeltaParams{}, RgbParams{}, size, window, start);
  // Scratch space, filtered in place and then discarded. The 16 extra bytes leave room for the
  // tail carried over from the previous round.
  std::vector<u8> piece(static_cast<std::size_t>(std::min<u64>(size, 1u << 20)) + 16);
  u64 read = 0;
  std::size_t kept = 0;  // bytes from scan.Done() on, at the piece's start
  bool fits = true;
  while (read < size) {
    const u64 want = std::min<u64>(piece.size() - kept, size - read);
    const i64 n = input.Read(piece.data() + kept, static_cast<std::size_t>(want));
    if (n <= 0) return false;
    read += static_cast<u64>(n);
    const std::size_t length = kept + static_cast<std::size_t>(n);
    if (!scan.Advance(piece.data(), read)) {
      fits = false;
      break;
    }
    // Keeps the piece's first byte at entry offset scan.Done(), where the next Advance resumes.
    // With 1,048,592 bytes read and 1,048,588 done, 4 bytes move to the front and the next read
    // lands behind them.
    kept = static_cast<std::size_t>(read - scan.Done());  // an operand cut by the piece's end
    std::memmove(piece.data(), piece.data() + (length - kept), kept);
  }
  if (!fits) {
    // Other filters stay, and with them the header and their name; if x86 was the only one, the
    // entry goes without a header.
    planned_.filters &= ~codec::FILTER_X86;
    planned_.alwaysFilterHeader = planned_.filters != 0;  // announced after this call
    if (!std::strcmp(filterName_, "x86")) filterName_ = "";
  }
  return true;
}

}  // namespace vlr::pack
