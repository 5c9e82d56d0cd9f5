#ifndef NORV_COMMON_GDSSOCKET_H
#define NORV_COMMON_GDSSOCKET_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/GDSDatastream.h"
#include "common/GDSVariable.h"
#include "common/Ptr.h"
#include "common/SocketDescriptor.h"

// A TCP/IPv4 stream carrying GDS datastreams: each variable is an 8-byte
// big-endian header (bit 31 end-of-datastream flag, 31-bit value length, GDS
// ID, reserved) and its value bytes.
//
// The throwing operations raise GDSSocket::Error; each has an ...Rc twin that
// returns the errno instead. EBADF, ESPIPE, EPIPE and ECONNRESET mean the peer
// has gone; ETIMEDOUT and EINTR mean "look again".
//
// A socket object is used by one thread for receiving and one for sending at
// a time; no lock is taken. Another thread may call shutdown() to wake a
// blocked reader. Received bytes are buffered in the object, so every read of
// a connection must go through the same GDSSocket.
class GDSSocket : public Obj {
 public:
  // A failed socket operation: the message and the errno it carries.
  class Error : public std::runtime_error {
   public:
    Error(int err, const std::string& message)
        : std::runtime_error(message), _errno(err) {}
    int getErrno() const { return _errno; }

   private:
    int _errno;
  };

  // Values longer than this are refused unless the configuration key
  // "gds_max_value_length" (bytes) sets another ceiling. The default leaves
  // room for diagnostic dumps that carry log files.
  static constexpr uint32_t kDefaultMaxValueLength = 64u << 20;
  // Values up to this length are always accepted (a configured ceiling below
  // it is raised to it), so ordinary traffic never consults the
  // configuration.
  static constexpr uint32_t kAlwaysAcceptedValueLength = 64u << 10;
  // The ceiling in force.
  static uint32_t maxValueLength();

  // What one datastream being received may cost, whatever the peer sends:
  // at most this many variables ("gds_max_datastream_variables") and this
  // many bytes in all ("gds_max_datastream_bytes"), counting every value
  // and kVariableOverhead for each variable. The byte default leaves a
  // maximal value room for the small variables around it; a configured
  // value of 0 or less means the default. Exceeding either ends the
  // connection with EMSGSIZE.
  static constexpr uint32_t kDefaultMaxDatastreamVariables = 65536;
  static constexpr uint32_t kDefaultMaxDatastreamBytes = (64u << 20) + (1u << 20);
  // The variable object, its heap blocks and its slot in the datastream.
  static constexpr uint32_t kVariableOverhead = 96;
  static uint32_t maxDatastreamVariables();
  static uint32_t maxDatastreamBytes();

  GDSSocket();
  explicit GDSSocket(const Ptr<SocketDescriptor>& descriptor);
  ~GDSSocket() override;
  GDSSocket(const GDSSocket&) = delete;
  GDSSocket& operator=(const GDSSocket&) = delete;

  virtual void sendVar(const Ptr<GDSVariable>& v, bool last);
  virtual void sendDatastream(const GDSDatastream& ds, bool last);
  // Returns the variable's end-of-datastream flag. timeout_s 0 blocks;
  // otherwise ETIMEDOUT when no data arrived within timeout_s seconds.
  virtual bool recvVar(Ptr<GDSVariable>& out, int timeout_s);
  // Appends variables to `out` up to and including the flagged one; only the
  // first wait uses the time-out. Returns true.
  virtual bool recvDatastream(GDSDatastream& out, int timeout_s);
  virtual int sendVarRc(const Ptr<GDSVariable>& v, bool last);
  // No one-by-one fallback: a datastream too long for one gather write fails.
  virtual int sendDatastreamRc(const GDSDatastream& ds, bool last);
  virtual int recvVarRc(Ptr<GDSVariable>& out, bool* last, int timeout_s);
  virtual int recvDatastreamRc(GDSDatastream& out, int timeout_s);
  virtual std::string peerAddressPort();
  virtual std::string peerAddress();
  virtual std::string peerPort();
  virtual std::string localAddressPort();
  virtual std::string localAddress();
  virtual std::string localPort();
  virtual std::string fdString();
  // False only when nothing became readable within `seconds`.
  virtual bool waitReadable(int seconds);
  virtual void shutdown();
  virtual void close();
  virtual int dup2(int target_fd);

  // Receives one whole datastream within `timeout_s` seconds in all, however
  // the peer spreads its bytes (0: no limit, as recvDatastream with 0).
  // Throws ETIMEDOUT when the time is up; a datastream cut off in the middle
  // also ends the connection, since its rest could be read as the next one.
  bool recvDatastreamWithin(GDSDatastream& out, int timeout_s);
  // Bounds every later send: one that cannot go on for `seconds` (the peer
  // stopped reading) fails with ETIMEDOUT and ends the connection. 0 lifts
  // the bound.
  void setSendTimeout(int seconds);

  int getFd() const { return _descriptor->fd(); }
  const Ptr<SocketDescriptor>& getDescriptor() const { return _descriptor; }

 protected:
  // TCP no-delay and keep-alive (60 s idle, 10 s interval, 6 probes); address
  // reuse as well for a listening socket.
  static void setSocketOptions(int fd, bool listening);
  // Parses a dotted IPv4 address or resolves a host name; throws Error with
  // the resolver's message and resolverErrno() of its code.
  static uint32_t resolveHost(const char* host);
 public:
  // The errno that stands for a resolver failure code (h_errno).
  static int resolverErrno(int herr);
 protected:
  // A close-on-exec TCP socket with the options above; throws Error.
  static int openStreamSocket(bool listening);
  // Runs connect() or bind() (`call`) on `fd` with the IPv4 address `addr`
  // (network order) and `port`; 0 or the call's errno.
  static int callWithAddress(int (*call)(int, const struct sockaddr*, socklen_t),
                             int fd, uint32_t addr, int port);

  Ptr<SocketDescriptor> _descriptor;

 private:
  // What is left of one datastream's allowance while it is being received.
  struct Budget {
    uint32_t variables;
    uint32_t bytes;
  };
  bool recvVarCharged(Ptr<GDSVariable>& out, int timeout_s, Budget& budget);
  // Reads a value of `length` bytes, its buffer growing as the bytes come.
  GDSVariable::Buffer readValue(uint32_t length);
  // One receive into the buffer's free space. `mayTimeOut`: the first read
  // of a variable, which fails with ETIMEDOUT when nothing arrives in
  // timeout_s; every other read blocks until data, end of file or an error
  // (or until the deadline of recvDatastreamWithin).
  void fillBuffer(bool mayTimeOut, int timeout_s);
  // One receive of at most n bytes straight into `dest`; returns the count.
  size_t readSome(char* dest, size_t n);
  // Waits for input until the deadline of recvDatastreamWithin, if one is
  // set; throws ETIMEDOUT when it passes.
  void waitForDeadline();
  void applyReceiveTimeout(int timeout_s);
  // A send that timed out or failed part-way: the peer can no longer find
  // the next header, so the connection ends.
  void endAfterFailedSend(int err);
  // Ends a connection whose stream can no longer be followed: the reader
  // threw before consuming the whole variable.
  [[noreturn]] void abandonStream(int err, const std::string& message);
  std::string traceEnds(bool peerFirst);
  // The debug trace line of a datastream about to be sent.
  void traceSend(const GDSDatastream& ds);

  // Receive buffer: bytes [_rbegin, _rend) are received but not consumed.
  // Reader thread only.
  static constexpr size_t kReceiveBufferSize = 8192;
  std::unique_ptr<char[]> _rbuf;
  size_t _rbegin = 0;
  size_t _rend = 0;
  int _receiveTimeout = 0;  // the SO_RCVTIMEO now set, in seconds
  // Monotonic deadline in ms of recvDatastreamWithin; 0 when none.
  int64_t _deadlineMs = 0;
};

#endif
