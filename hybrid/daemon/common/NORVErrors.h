#ifndef NORV_COMMON_NORVERRORS_H
#define NORV_COMMON_NORVERRORS_H

// The program's own error numbers, carried by failure replies beside system
// errno values. They lie in [NORVD_ERR_FIRST, NORVD_ERR_LAST]; a value
// outside that range where one is expected is foreign.
enum NORVError : int {
  NORVD_ERR_NO_ERRNO = -34998,
  NORVD_ERR_INVALID_DMLID = -34995,
  NORVD_ERR_INVALID_DEID = -34992,
  NORVD_ERR_NO_SUCH_PROCESS = -34991,
  NORVD_ERR_NOT_RESERVABLE = -34985,
  NORVD_ERR_PROCESS_LIMIT = -34984,
  NORVD_ERR_OWNED_BY_OTHER = -34981,
  NORVD_ERR_RESOURCE_BUSY = -34980,
  NORVD_ERR_VERSION_MISMATCH = -34967,
  NORVD_ERR_INVALID_ARG = -34966,
  NORVD_ERR_INVALID_USER = -34963,
  NORVD_ERR_NOT_FOUND = -34961,
  NORVD_ERR_LAUNCH_FAILED = -34959,
};

constexpr int NORVD_ERR_FIRST = -34999;
constexpr int NORVD_ERR_LAST = -34959;

// True for a value in the program's range (named or not).
constexpr bool isNorvError(int err) {
  return err >= NORVD_ERR_FIRST && err <= NORVD_ERR_LAST;
}

// The constant's name ("NORVD_ERR_INVALID_ARG"), or null for a value that
// has none.
const char* norvErrorName(int err);

#endif
