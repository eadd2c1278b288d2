// The wall between the library and its C callers. Every exported function's body is a
// function-try-block ending in IMG_CATCH_ALL: a container that cannot grow throws bad_alloc,
// and an exception unwinding into a C caller would end its process. It comes out as the memory
// code instead, like any other allocation that failed.
#pragma once

#include "core/errors.h"

namespace imgkit {

// What an exported function returns when something thrown inside reached it. The decode and
// save dispatches catch what their readers and writers throw themselves, before this, so that
// their working blocks and slots are released on the usual path.
inline int api_exception() noexcept { return kErrMemory; }

// Runs a reader or writer inside a dispatch: what it throws ends as the memory code there, so
// that the dispatch releases its tracked blocks (and the caller its slot) as after any failure.
template <class Body>
int run_contained(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return kErrMemory;
  }
}

}  // namespace imgkit

#define IMG_CATCH_ALL \
  catch (...) {       \
    return ::imgkit::api_exception(); \
  }
