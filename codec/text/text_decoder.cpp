// Method 6 decoding: the model's decisions under the range decoder (see text_decoder.h).
#include "codec/text/text_decoder.h"

#include <cstdlib>
#include <new>

namespace vlr::codec {

namespace {
constexpr u64 kOverrunSlack = 8;  // bytes a valid stream may be read beyond its end
}  // namespace

TextDecoder::~TextDecoder() {
  std::free(chunk_);
  std::free(filterBuffer_);
}

// Both buffers are kept from one call to the next and allocated only while still null; after a
// failure the destructor releases whichever one was obtained.
bool TextDecoder::Init(BitReader& bits, DecodeHost& host) {
  bits_ = &bits;
  host_ = &host;
  rc_.Attach(&bits, &host);
  if (chunk_ == nullptr) chunk_ = static_cast<u8*>(std::malloc(kTextChunkSize));
  if (filterBuffer_ == nullptr) filterBuffer_ = static_cast<u8*>(std::malloc(kTextChunkSize));
  return chunk_ != nullptr && filterBuffer_ != nullptr && filters_.Create();
}

Decoder* CreateTextDecoder() { return new (std::nothrow) TextDecoder; }

// Each decision is one GetFreq, one Narrow and the matching model update. An escape leaves Found()
// null, which keeps the loop going, and the Normalize owed for a decision runs at the loop's head
// after an escape or at the end after a hit.
int TextDecoder::NextByte() {
  TextModel& m = model_;
  TextContext* c = m.Begin();
  if (c->lastIndex == 0) {
    u16& p = m.BinaryProb();
    const u32 count = rc_.GetFreq(kTextBinaryTotal);
    if (count >= kTextBinaryTotal) return -2;
    if (count < p) {
      // p is the table entry itself and BinaryHit rewrites it, so the interval has to be narrowed
      // first.
      rc_.Narrow(0, p);
      m.BinaryHit(p);
    } else {
      rc_.Narrow(p, kTextBinaryTotal);
      m.BinaryEscape(p);
    }
  } else {
    const u32 total = c->total;
    const u32 count = rc_.GetFreq(total);
    if (count >= total) return -2;
    TextState* s = m.States(c);
    u32 sum = s->freq;
    if (count < sum) {
      rc_.Narrow(0, sum);
      m.FirstHit();
    } else {
      const u32 last = c->lastIndex;
      // sum stops at the upper edge of the state that holds count. With frequencies 5, 3, 2 and a
      // total of 12, count 7 stops at the second state with [5, 8), while 10 or 11 runs off the
      // end and decodes as the escape [10, 12).
      u32 i = 1;
      for (; i <= last; ++i) {
        sum += s[i].freq;
        if (sum > count) break;
      }
      if (i <= last) {
        rc_.Narrow(sum - s[i].freq, sum);
        m.LaterHit(&s[i]);
      } else {
        rc_.Narrow(sum, total);
        m.FirstEscape();
      }
    }
  }
  while (m.Found() == nullptr) {
    rc_.Normalize();
    if (!m.EscapeToSuffix()) return -1;
    const u32 escape = m.PrepareMasked();
    const u32 sum = m.UnmaskedSum();
    const u32 total = escape + sum;
    const u32 count = rc_.GetFreq(total);
    if (count >= total) return -2;
    if (count < sum) {
      TextState* const* list = m.Unmasked();
      u32 high = 0;
      TextState* s;
      // The list needs no bound: count is below the sum of these frequencies, so high passes it at
      // the last state or before.
      do {
        s = *list++;
        high += s->freq;
      } while (high <= count);
      rc_.Narrow(high - s->freq, high);
      m.MaskedHit(s);
    } else {
      rc_.Narrow(sum, total);
      m.MaskedEscape(escape);
    }
  }
  const int symbol = m.Found()->symbol;
  m.Finish();
  // A failed record check inside Finish may be followed by a model restart, but faulted_ survives
  // that restart, so it is tested here.
  if (m.Faulted()) return -2;
  rc_.Normalize();
  return symbol;
}

int TextDecoder::Run(const DecodeRequest& request) {
  DecodeHost& host = *host_;
  DecodeJob& job = host.job;
  bits_->Start();
  filters_.BeginEntry();
  if (request.filterHeader) ReadFilterHeader(*bits_, host, filters_);
  if (host.result != kResultOk) return 0;
  rc_.Start();
  const u32 keep = rc_.DirectBits(1);
  u32 order = 0, memoryMiB = 0;
  if (keep == 0) {
    order = rc_.DirectBits(8);
    memoryMiB = rc_.DirectBits(10);
  }
  switch (model_.Start(keep, order, memoryMiB)) {
    case TextModel::StartResult::Ok:
      break;
    case TextModel::StartResult::NoMemory:
      host.result = kResultNoMemory;
      return 0;
    case TextModel::StartResult::BadParameters:
      return host.BadData();
  }

  int answer = 1;
  u64 remaining = job.outputSize;
  while (remaining > 0 && host.result == kResultOk) {
    const u32 n = remaining < kTextChunkSize ? static_cast<u32>(remaining) : kTextChunkSize;
    for (u32 i = 0; i < n; ++i) {
      const int b = NextByte();
      // -1 passes this test and the cast stores it as 0xFF; Finish did not run for it, so the next
      // byte starts from the same top context.
      if (b < -1) return host.BadData();
      chunk_[i] = static_cast<u8>(b);
    }
    // Our coder's last four bytes end the stream; another may write fewer.
    if (bits_->Overrun(kOverrunSlack)) return host.BadData();
    WriteOut(host, filters_, chunk_, n, filterBuffer_);
    job.outputRemaining -= n;
    job.bytesDone += n;
    job.lastStep = n;
    answer = ReportProgress(host);
    remaining -= n;
  }
  return answer;
}

}  // namespace vlr::codec
