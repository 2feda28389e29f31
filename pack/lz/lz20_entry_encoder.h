// The version 20 LZ packer as the archive writer's entry encoder, with the settings of the
// archive tool: method (1 to 4 by level, or the range-coded method 7), level, dictionary
// size, filters chosen from the file's first bytes or given explicitly, multimedia blocks.
// ParsePackOption reads the tool's options for them (documented with vlr a).
//
// Usage per entry: Prepare with the entry's first bytes and size (this picks the filters
// and the dictionary exponent, which goes into the entry's EntryInfo), for x86 entries
// larger than kLz20X86CheckFrom X86Fits over the whole file, then AddFile with this
// encoder. Entries of any size stream through in bounded memory (see Lz20Encoder).
#pragma once

#include <string>

#include "pack/archive_writer.h"
#include "pack/lz/lz11_encoder.h"
#include "pack/lz/lz20_encoder.h"
#include "pack/lz/range_lz20_encoder.h"

namespace vlr::pack {

enum class X86Mode { Auto, On, Off };
// Method 5 for PCM waves: Auto with sniffMedia where it packs the first MiB of samples
// smaller than the LZ methods with their wave coding; On for every PCM wave it can hold.
enum class SampleMode { Auto, On, Off };

// x86 entries up to this size are tested for the filter while they are packed (they fit
// into the packer's first piece); larger ones need X86Fits before packing.
inline constexpr u64 kLz20X86CheckFrom = u64{1} << 20;

// Method byte of the range-coded LZ stream (PackSettings::method).
inline constexpr u32 kRangeLz20Method = 7;

struct PackSettings {
  // 20, or 11 for the older format (methods 1-4 only: windows up to 4 MiB, x86 and delta
  // kinds 0 and 1, multimedia blocks; the tool refuses what it cannot hold).
  u32 format = 20;
  u32 level = kLz20DefaultLevel;  // 1..9; 0 means the caller stores (StoredEncoder)
  u32 method = 0;                 // 0: methods 1..4 by level; kRangeLz20Method: method 7
  int dictExponent = -1;          // -1: by entry size up to 8 MiB (solid groups: 8 MiB)
  X86Mode x86 = X86Mode::Auto;    // Auto: for x86 PE and ELF files
  bool sniffMedia = false;        // also pick delta for waves and RGB for bitmaps
  SampleMode samples = SampleMode::Auto;
  u32 filters = 0;                // explicit FILTER_DELTA or FILTER_RGB
  DeltaParams delta;
  RgbParams rgb;
  MediaOptions media;
};

// Reads one option of the tool ("-m5", "--x86=off", "--delta=0,2,44", "--rgb=1920,54",
// "--media=8,2,2", "--filters=auto", "--samples=on", "--method=7"). Returns false when the argument is not one of these;
// error is set when it is, but its value is wrong. (The dictionary size is the tool's
// --dictionary, which sets dictExponent.)
bool ParsePackOption(const char* arg, PackSettings& settings, std::string& error);

class Lz20EntryEncoder final : public EntryEncoder {
 public:
  explicit Lz20EntryEncoder(const PackSettings& settings) : settings_(settings) {
    Prepare(nullptr, 0, 0, true);
  }

  u8 Version() const override { return Older() ? 11 : 20; }
  // Methods 1..4 share one stream format; the byte tells how hard the packer worked.
  u8 Method() const override;
  bool FilterHeader() const override { return planned_.filters != 0; }

  // Plans the next entry from its first bytes; returns the dictionary exponent to write
  // into its file block. Every entry of a solid archive, its first included, is planned
  // with solidGroup set: they must share one dictionary size.
  u32 Prepare(const u8* head, std::size_t length, u64 size, bool solidGroup);
  bool Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) override;
  // Reads the planned entry (size bytes) and drops the x86 filter from the plan if one of
  // its CALL targets has no stored form. True unless the input failed. Call between
  // Prepare and Encode, and rewind the input before Encode.
  bool X86Fits(ByteSource& input, u64 size);

  const char* FilterName() const { return filterName_; }
  const Lz20Options& Planned() const { return planned_; }

 private:
  bool Ranged() const { return settings_.method == kRangeLz20Method; }
  bool Older() const { return settings_.format == 11; }
  bool EncodeOlder(ByteSource& input, u64 size, const Lz20Options& options, bool solid,
                   ByteSink& output);

  PackSettings settings_;
  Lz20Options planned_;
  const char* filterName_ = "";
  bool solidGroup_ = false;
  Lz20Encoder encoder_;
  RangeLz20Encoder ranged_;  // method 7
  Lz11Encoder older_;        // format 11
  std::vector<u8> head_;  // bytes read ahead to choose the wave coding
};

}  // namespace vlr::pack
