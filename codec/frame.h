// The frame every decoder shares: the per-entry job record, the small interface through
// which the decoders reach the archive reader (result code, packed input, target output,
// progress), the bit reader, the decoder object interface and the method dispatch.
//
// The codec layer knows nothing of the engine beyond DecodeHost. The engine implements
// ReadPacked (crossing volumes, decrypting), ViewPacked (stored bytes in place, from a
// mapped view of the archive), WriteTarget (the open target file) and ProgressCallback
// (the shell's OnProgress slot); the tests implement them over memory.
#pragma once

#include "common/result.h"
#include "common/types.h"

namespace vlr::codec {

// FilterFlags bits carried at the start of a filtered entry's bitstream.
inline constexpr u32 FILTER_X86 = 0x0002;
inline constexpr u32 FILTER_DELTA = 0x0004;
inline constexpr u32 FILTER_RGB = 0x0008;

// One record per archive reader, cleared and refilled at the start of every entry.
struct DecodeJob {
  u32 crc;              // running CRC register over every byte written out (after filters)
  u32 lastStep;         // output bytes reported with the latest progress call
  u64 bytesDone;        // output bytes reported so far for this entry
  u64 outputSize;       // the entry's unpacked size; decoders stop after this many bytes
  u64 packedRemaining;  // packed bytes of the current entry part not yet read
  i64 outputRemaining;  // unpacked size minus bytes passed on by FlushWindow
  u32 filterFlags;      // FilterFlags from the bitstream, 0 without a filter header
  u32 x86Position;      // bytes passed through the x86 filter in this entry
  u32 x86Limit;         // low 32 bits of the unpacked size
};

// What DecodeEntryData needs to know of one file entry.
struct EntryParams {
  u32 version;        // format version byte (11 or 20)
  u32 method;         // 0 stored, 1-7 compressed
  u32 flags;          // file block flags word (dictionary exponent, solid bit)
  u32 filterHeader;   // nonzero: the bitstream starts with a filter header
  u64 packedSize;
  u64 unpackedSize;
  u32 crc;            // expected CRC register value
};

// The archive reader as the decoders see it. Plain fields are read in hot loops (every
// decoder checks `result` once per iteration), so they are not behind virtual calls.
class DecodeHost {
 public:
  ResultCode result = kResultOk;  // 0 while all is well; the first failure stops decoding
  bool skipOutput = false;        // decode and check the CRC, write nothing
  bool continues = false;         // the current entry part goes on in the next volume
  u32 expectedCrc = 0;            // from the file block, replaced by each continuation block
  u32 encryption = 0;             // 0 none, 1 AES-128, 2 AES-256
  DecodeJob job{};

  // Delivers up to count packed bytes of the current entry (crossing into the next volume
  // and decrypting as needed); -1 when a next volume could not be reached (result set).
  virtual i32 ReadPacked(u8* buffer, u32 count) = 0;
  // The copy-free form of ReadPacked for stored entries: consumes the packed bytes
  // ReadPacked(buffer, count) would deliver, exactly as it would (the same count, packed
  // remaining and file position), and points *data at them where they already lie in
  // memory. The first `used` of them (all when fewer were delivered) are read in by
  // continuing the CRC register *crc over them; the caller takes only those, and they
  // stay readable until the next ViewPacked or ReadPacked call. Returns the count
  // delivered, or 0, having consumed nothing and left *crc alone, when it cannot: a host
  // without views, an encrypted entry, a request that reaches the end of a part continued
  // in the next volume, nothing left, or bytes that cannot be mapped or read. The caller
  // then calls ReadPacked, which meets any read error itself.
  virtual u32 ViewPacked(const u8** data, u32 count, u64 used, u32* crc) {
    (void)data;
    (void)count;
    (void)used;
    (void)crc;
    return 0;
  }
  // Writes to the target file; false when fewer bytes were taken.
  virtual bool WriteTarget(const u8* data, std::size_t count) = 0;
  // The shell's progress callback; returns 1 when none is installed.
  virtual int ProgressCallback(u32 percent, u32 lastStep) = 0;

 protected:
  virtual ~DecodeHost() = default;
};

// Calls the progress callback with the job's counters: 1 to go on, 0 after a stop
// (result 28001 is then set).
int ReportProgress(DecodeHost& host);

// Packed data is a sequence of little-endian 32-bit words whose bits are taken from bit 31
// down to bit 0. The reader keeps the next 32 bits in a register (`window_`), so Peek is
// one shift and Skip a few additions; the 16 KiB buffer is refilled when the word index
// reaches 4088, after the last eight words have been moved to its start. End of data is not
// signalled: decoders stop by counting output.
class BitReader {
 public:
  static constexpr u32 kBufferBytes = 16384;
  static constexpr u32 kRefillIndex = 4088;
  static constexpr u32 kRefillBytes = kBufferBytes - 32;  // 16352, a multiple of 16

  BitReader() = default;
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  bool Create(DecodeHost* host);  // allocates the buffer; false when out of memory
  void Start();                   // fills the buffer for a new entry

  // Top n bits of the window, 0 <= n <= 32 (0 yields 0).
  u32 Peek(u32 n) const { return static_cast<u32>(static_cast<u64>(window_) >> (32 - n)); }
  void Skip(u32 n) {
    offset_ += n;
    index_ += offset_ >> 5;
    offset_ &= 31;
    if (index_ == kRefillIndex) Refill();
    const u64 pair = (static_cast<u64>(words_[index_]) << 32) | words_[index_ + 1];
    window_ = static_cast<u32>(pair >> (32 - offset_));
  }
  u32 Read(u32 n) {
    const u32 v = Peek(n);
    Skip(n);
    return v;
  }
  u32 ReadByte() { return Read(8); }

  // Input accounting since Start: bits consumed and bytes ReadPacked delivered. A valid
  // stream never consumes more than it delivered; past the end the reader serves stale
  // buffer contents, so decoders compare the two to stop a corrupt stream that would
  // otherwise run on (or spin) through them.
  u64 ConsumedBits() const { return consumedBase_ + index_ * 32 + offset_; }
  u64 DeliveredBytes() const { return delivered_; }
  bool Overrun(u64 slackBytes) const { return ConsumedBits() > 8 * (delivered_ + slackBytes); }

  // Direct access for a decoder that keeps the read position in a register while it
  // decodes a run of symbols: the buffer words and the bit position inside the buffer
  // (word index * 32 + offset). Words up to index 4095 hold stream data; Seek takes the
  // position back and refills exactly as Skip would when it has reached word 4088.
  static constexpr u32 kBufferWords = kBufferBytes / 4;
  const u32* Words() const { return words_; }
  u32 Position() const { return index_ * 32 + offset_; }
  void Seek(u32 position) {
    index_ = position >> 5;
    offset_ = position & 31;
    if (index_ >= kRefillIndex) Refill();
    const u64 pair = (static_cast<u64>(words_[index_]) << 32) | words_[index_ + 1];
    window_ = static_cast<u32>(pair >> (32 - offset_));
  }

 private:
  void Refill();
  void Deliver(i32 got) {
    if (got > 0) delivered_ += static_cast<u64>(got);
  }

  DecodeHost* host_ = nullptr;
  u32* words_ = nullptr;  // 4096 words plus slack for a decrypted partial cipher block
  u32 window_ = 0;        // next 32 bits of the stream, first bit in bit 31
  u32 offset_ = 0;        // bits of words_[index_] already consumed, 0..31
  u32 index_ = 0;         // current word, 0..4087
  u64 consumedBase_ = 0;  // bits of the words moved out by earlier refills (4088 * 32 each)
  u64 delivered_ = 0;     // bytes ReadPacked delivered since Start
};

// A decoder object: created on first use by an entry of its kind, kept for the rest of
// the run so that solid entries continue its history.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual bool Init(BitReader& bits, DecodeHost& host) = 0;
  // Decodes one entry; returns the answer of the final progress report. The outcome is in
  // host.result and host.job.
  virtual int Run(u32 filterHeaderFlag, u32 solidFlag, u32 windowSize) = 0;
};

enum class DecoderKind { Lz11, Media11, Lz20, Lz20Modelled, Text20, Media20, Count };

// Decoder construction, one function per kind (codec/decoders.cpp). `DecoderBuilt` tells
// whether this build has the kind at all.
bool DecoderBuilt(DecoderKind kind);
Decoder* CreateDecoder(DecoderKind kind);  // nullptr when out of memory

// The method dispatch and the decoder objects of one archive reader.
class DecoderSet {
 public:
  DecoderSet() = default;
  ~DecoderSet();
  DecoderSet(const DecoderSet&) = delete;
  DecoderSet& operator=(const DecoderSet&) = delete;

  // Picks the decoder by version and method, decodes the entry and gives the CRC verdict.
  void DecodeEntryData(const EntryParams& entry, BitReader& bits, DecodeHost& host);
  void DestroyDecoders();     // before and after every run
  void ReleaseStoredBuffer(); // when the archive is closed

 private:
  void StoredCopy(DecodeHost& host);
  bool EnsureStoredBuffer(DecodeHost& host);  // false (28003 set) when out of memory
  void DrainContinuation(DecodeHost& host);

  Decoder* decoders_[static_cast<int>(DecoderKind::Count)] = {};
  u8* storedBuffer_ = nullptr;  // 1 MiB transfer buffer, created on first use
};

// Window size of an entry from its flags word: 32 KiB << dictionary exponent.
inline u32 WindowSizeOf(u32 flags) { return 1u << (((flags >> 8) & 15) + 15); }

}  // namespace vlr::codec
