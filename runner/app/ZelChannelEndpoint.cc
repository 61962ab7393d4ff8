// Checking channel endpoints: ipc sockets in private folders only (see ZelChannelEndpoint.h).

#include "ZelChannelEndpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Guards the Unix socket paths that the channels bind. ZelChannelEndpoint_check runs before the
// bind: it parses the address, inspects the socket's folder and records that folder's device and
// inode in the endpoint. ZelChannelEndpoint_verifyBound runs after the bind and compares the
// folder found then with that record, so the same endpoint object must go through both calls in
// this order. Refusals come back as false with a sentence in `error`, which
// ZelChannels::Impl::open puts into its exception.
const char ipcPrefix[] = "ipc://";

// The mask drops the file type bits that st_mode also carries: a folder with st_mode 040750 gives
// "0750".
std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Opens the folder itself, refusing a symbolic link in its last component; fills `st`.
int openFolder(const std::string &directory, struct stat &st) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, and ZelChannelEndpoint_check words its message from the errno
    // left here.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Whether something listens on the Unix socket at `path` (a connection is accepted).
bool someoneListens(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Relies on the caller having checked that the path is shorter than sun_path; the memset above
  // supplies the terminating zero.
  memcpy(address.sun_path, path.c_str(), path.size());
  bool listening = connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

}  // namespace

bool ZelChannelEndpoint_anyTransportAllowed() {
  const char *allow = getenv("ZEL_CHANNEL_ALLOW_ANY_TRANSPORT");
  // Just the exact text "1" counts; "true", "yes" or an empty value leave other transports
  // refused.
  return allow && strcmp(allow, "1") == 0;
}

bool ZelChannelEndpoint_check(const std::string &address, ZelChannelEndpoint &endpoint, std::string &error) {
  endpoint = ZelChannelEndpoint();
  endpoint.address = address;
  const std::string quoted = "\"" + address + "\"";

  if (address.compare(0, sizeof ipcPrefix - 1, ipcPrefix) != 0) {
    // Leaves isIpc false and the path empty, so ZelChannelEndpoint_verifyBound passes such an
    // endpoint unchecked and close() has no socket file to unlink.
    if (ZelChannelEndpoint_anyTransportAllowed()) return true;
    error = quoted +
            " isn't an ipc:// address; other transports are refused unless ZEL_CHANNEL_ALLOW_ANY_TRANSPORT=1 "
            "allows them.";
    return false;
  }
  endpoint.isIpc = true;
  std::string path = address.substr(sizeof ipcPrefix - 1);
  if (path.empty()) {
    error = quoted + " names no socket.";
    return false;
  }
  if (path[0] == '@') {
    error = quoted + " is an abstract socket, which anyone on this machine can reach; give a path in a private folder.";
    return false;
  }
  if (path.find('*') != std::string::npos) {
    error = quoted + " asks for a folder of ZeroMQ's choosing; give a path in a private folder.";
    return false;
  }
  // `>=` keeps one byte for the terminating zero: with Linux's 108-byte sun_path, 107 bytes pass
  // and 108 are refused.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = quoted + " is too long for a Unix socket (" + std::to_string(path.size()) + " bytes, at most " +
            std::to_string(sizeof(sockaddr_un::sun_path) - 1) + ").";
    return false;
  }
  if (path.back() == '/') {
    error = quoted + " names a folder, not a socket.";
    return false;
  }
  size_t slash = path.rfind('/');
  // "s" gives ".", "/s" gives "/" and "/a/b" gives "/a".
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

  struct stat st;
  int fd = openFolder(directory, st);
  if (fd < 0) {
    // Saved because the lstat below can change errno before strerror needs it.
    int saved = errno;
    struct stat linkStat;
    if (saved == ENOENT)
      error = "the folder \"" + directory + "\" of " + quoted + " doesn't exist.";
    else if ((saved == ELOOP || saved == ENOTDIR) && lstat(directory.c_str(), &linkStat) == 0 &&
             S_ISLNK(linkStat.st_mode))
      error = "the folder \"" + directory + "\" of " + quoted + " is a symbolic link; give the folder itself.";
    else if (saved == ENOTDIR)
      error = "\"" + directory + "\" of " + quoted + " isn't a folder.";
    else
      error = "the folder \"" + directory + "\" of " + quoted + " can't be opened: " + strerror(saved) + ".";
    return false;
  }
  close(fd);
  if (st.st_uid != geteuid()) {
    error = "the folder \"" + directory + "\" of " + quoted + " belongs to user " + std::to_string(st.st_uid) +
            ", not to this process's user " + std::to_string(geteuid()) + ".";
    return false;
  }
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    error = "the folder \"" + directory + "\" of " + quoted + " is open to group or others (mode " +
            octal(st.st_mode) + "); it must be private to its owner (0700).";
    return false;
  }

  struct stat existing;
  // A missing path is the normal case and passes. lstat doesn't follow links, so even a link to a
  // socket is refused; a leftover socket that accepts no connection passes.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = quoted + " names something that isn't a socket; it is left alone.";
      return false;
    }
    if (someoneListens(path)) {
      error = quoted + " is in use: another process listens there.";
      return false;
    }
  }

  endpoint.path = path;
  endpoint.directory = directory;
  endpoint.directoryDevice = st.st_dev;
  endpoint.directoryInode = st.st_ino;
  return true;
}

bool ZelChannelEndpoint_verifyBound(const ZelChannelEndpoint &endpoint, std::string &error) {
  if (!endpoint.isIpc) return true;
  struct stat st;
  int fd = openFolder(endpoint.directory, st);
  // `st` is filled only when the folder opened, so the test of fd must come first.
  if (fd < 0 || st.st_dev != endpoint.directoryDevice || st.st_ino != endpoint.directoryInode) {
    if (fd >= 0) close(fd);
    error = "the folder \"" + endpoint.directory + "\" of \"" + endpoint.address + "\" changed while binding.";
    return false;
  }
  close(fd);
  struct stat socketStat;
  if (lstat(endpoint.path.c_str(), &socketStat) != 0 || !S_ISSOCK(socketStat.st_mode) ||
      socketStat.st_uid != geteuid()) {
    error = "\"" + endpoint.address + "\" holds no socket of this user after binding.";
    return false;
  }
  return true;
}
