// Buffer management of the bit reader: the 16 KiB buffer is filled at the start of an
// entry and refilled in 16,352-byte steps, both multiples of the 16-byte cipher block so
// that the engine can decrypt every refill in place. Bytes a short read does not deliver
// keep their previous contents; decoders never rely on them.
#include <cstdlib>
#include <cstring>

#include "codec/bit_reader.h"
#include "common/compiler.h"

namespace vlr::codec {
namespace {
// Room after the buffer for a cipher block decrypted past a short read's end.
constexpr std::size_t kSlackBytes = 16;
}  // namespace

BitReader::~BitReader() { FreeAligned(words_); }

bool BitReader::Create(DecodeHost* host) {
  host_ = host;
  if (words_ == nullptr) {
    words_ = static_cast<u32*>(AllocateAligned(16, kBufferBytes + kSlackBytes));
    if (words_ == nullptr) return false;
    std::memset(words_, 0, kBufferBytes + kSlackBytes);
  }
  return true;
}

void BitReader::Start() {
  consumedBase_ = 0;
  delivered_ = 0;
  Deliver(host_->ReadPacked(reinterpret_cast<u8*>(words_), kBufferBytes));
  offset_ = 0;
  index_ = 0;
  window_ = words_[0];
}

void BitReader::Refill() {
  std::memmove(words_, words_ + kRefillIndex, 32);
  Deliver(host_->ReadPacked(reinterpret_cast<u8*>(words_) + 32, kRefillBytes));
  index_ -= kRefillIndex;
  consumedBase_ += u64{kRefillIndex} * 32;
}

}  // namespace vlr::codec
