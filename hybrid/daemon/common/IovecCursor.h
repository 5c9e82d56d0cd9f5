#ifndef NORV_COMMON_IOVECCURSOR_H
#define NORV_COMMON_IOVECCURSOR_H

#include <sys/uio.h>

#include <cstddef>

// Moves a gather list past `done` written bytes: whole entries are dropped,
// a partly written one is trimmed. Used by the write-everything loops of the
// socket layer and the log, which resume after partial writes.
template <class Count>
inline void advanceIovec(struct iovec*& iov, Count& count, size_t done) {
  while (count > 0 && done >= iov->iov_len) {
    done -= iov->iov_len;
    ++iov;
    --count;
  }
  if (count > 0) {
    iov->iov_base = static_cast<char*>(iov->iov_base) + done;
    iov->iov_len -= done;
  }
}

#endif
