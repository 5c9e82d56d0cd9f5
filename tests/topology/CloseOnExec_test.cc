// The files the daemon reads at start-up (its configuration and the topology
// file) are opened close-on-exec, so that a child it forks and execs never
// inherits them. Each load is made to read from a FIFO, which keeps it
// waiting with its descriptor open while the test looks at that descriptor.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/Properties.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "topology/Norv_Topology_Mgr.h"
#include "topology/TopologyText.h"

namespace {

// Another descriptor of this process open on the FIFO `fifo` than `except`,
// or -1.
int findReader(const struct stat& fifo, int except) {
  int found = -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == except || fd == ::dirfd(dir)) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == fifo.st_dev &&
        st.st_ino == fifo.st_ino)
      found = fd;
  }
  ::closedir(dir);
  return found;
}

// Runs `load` on a thread with `path` made a FIFO. While the load waits for
// the FIFO's content, returns the descriptor flags of the descriptor it
// opened (-1 when none was found); then feeds it `content` and lets it end.
int flagsWhileLoading(const std::string& path, const std::string& content,
                      const std::function<void()>& load) {
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  struct stat fifo;
  if (::stat(path.c_str(), &fifo) != 0) return -1;
  std::thread loader(load);
  // Returns once the load has the FIFO open for reading.
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  int flags = -1;
  if (writer >= 0) {
    int reader = -1;
    norvtest::waitUntil(10, [&] { return (reader = findReader(fifo, writer)) >= 0; });
    if (reader >= 0) flags = ::fcntl(reader, F_GETFD);
    for (size_t done = 0; done < content.size();) {
      const ssize_t n = ::write(writer, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(writer);
  }
  loader.join();
  return flags;
}

TEST(CloseOnExecTest, FilesReadAtStartUpAreNotInheritedByChildren) {
  norvtest::LogCapture log;
  Properties properties;
  std::unique_ptr<Norv_Topology_Mgr> mgr;
  norvtest::TopologyShape shape;
  shape.connectedProcessors = shape.processorsPerBlade;  // no warnings
  struct Case {
    const char* what;
    std::string content;
    std::function<void(const std::string&)> load;
  } cases[] = {
      {"properties file", "hnorvd_port = 55123\n",
       [&](const std::string& path) { properties.load(path); }},
      {"topology file", norvtest::generatedTopology(shape),
       [&](const std::string& path) { mgr = std::make_unique<Norv_Topology_Mgr>(path.c_str()); }},
  };
  for (const Case& c : cases) {
    norvtest::TempDir dir;
    const std::string path = dir.file("fifo");
    const int flags = flagsWhileLoading(path, c.content, [&] { c.load(path); });
    ASSERT_GE(flags, 0) << c.what << ": no descriptor open on " << path;
    EXPECT_TRUE(flags & FD_CLOEXEC) << c.what;
  }
  // Both loads read their files through to the end.
  EXPECT_EQ(properties.get("hnorvd_port"), "55123");
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->blades.size(), 1u);
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
