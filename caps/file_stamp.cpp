// File stamps through XXH3-128: fast enough to hash bytes as they pass, and 128 bits make an
// accidental match of two different files out of the question.
#include "caps/file_stamp.h"

#include <new>

#ifdef CAPS_XXHASH_DISPATCH
// Debian's library picks the widest vector unit the processor has (AVX2, AVX-512) at run time.
#include <xxhash.h>
#include <xxh_x86dispatch.h>
#else
#define XXH_INLINE_ALL
#include <xxhash.h>
#endif

namespace caps {

struct StampMaker::State {
  XXH3_state_t* xxh;
};

StampMaker::StampMaker() : state_(std::make_unique<State>(State{XXH3_createState()})) {
  if (state_->xxh == nullptr) throw std::bad_alloc();
  XXH3_128bits_reset(state_->xxh);
}

StampMaker::~StampMaker() { XXH3_freeState(state_->xxh); }

void StampMaker::Add(std::string_view bytes) {
  if (bytes.empty()) return;
  XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
  size_ += bytes.size();
}

FileStamp StampMaker::Finish() const {
  const XXH128_hash_t hash = XXH3_128bits_digest(state_->xxh);
  return {size_, hash.low64, hash.high64};
}

}  // namespace caps
