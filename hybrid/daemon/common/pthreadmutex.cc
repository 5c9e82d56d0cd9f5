#include "common/pthreadmutex.h"

#include <cstring>

#include "common/NorvAssert.h"

PthreadMutex::PthreadMutex(int type) : _owner() {
  std::memset(&_mutex, 0, sizeof _mutex);
  std::memset(&_attr, 0, sizeof _attr);
  init(type);
}

PthreadMutex::~PthreadMutex() {
  pthread_mutex_destroy(&_mutex);
  pthread_mutexattr_destroy(&_attr);
}

void PthreadMutex::init(int type) {
  int rc = pthread_mutexattr_init(&_attr);
  NORV_ASSERT(rc == 0);
  rc = pthread_mutexattr_settype(&_attr, type);
  NORV_ASSERT(rc == 0);
  rc = pthread_mutex_init(&_mutex, &_attr);
  NORV_ASSERT(rc == 0);
}

int PthreadMutex::Lock() {
  int rc = pthread_mutex_lock(&_mutex);
  NORV_ASSERT(rc == 0);
  _owner = pthread_self();
  return 0;
}

int PthreadMutex::TryLock() {
  int rc = pthread_mutex_trylock(&_mutex);
  if (rc == 0) _owner = pthread_self();
  return rc;
}

int PthreadMutex::Unlock(bool assert_rc0) {
  int rc = pthread_mutex_unlock(&_mutex);
  NORV_ASSERT(!assert_rc0 || rc == 0);
  return rc;
}
