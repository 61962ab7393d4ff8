// Where the control and telemetry channels may listen.
//
// A channel listens on a ZeroMQ `ipc://` endpoint (a Unix socket) whose folder is private: it exists,
// is a real folder (not a symbolic link), belongs to the effective user and grants nothing to group or
// others. Anyone who can reach the socket can drive the composition, and the folder's permissions are
// what keeps other users away from it. An abstract socket (`ipc://@…`) has no permissions at all and a
// wildcard (`ipc://*`) picks a folder of ZeroMQ's choosing, so both are refused. A path already taken
// by something that is not a socket, or by a socket that someone still listens on, is refused too:
// binding would unlink it.
//
// Every other transport (tcp://, inproc://, …) is refused unless the environment variable
// ZEL_CHANNEL_ALLOW_ANY_TRANSPORT is "1", which lets it through unchecked.
//
// The folder is checked through a descriptor opened without following links (O_NOFOLLOW, fstat), and
// checked again after binding: the folder at that path must still be the one checked, and the socket
// in it ours.
#pragma once

#include <sys/types.h>

#include <string>

struct ZelChannelEndpoint {
  std::string address;    // as given
  bool isIpc = false;
  std::string path;       // ipc: the socket's path
  std::string directory;  // ipc: the folder holding it
  dev_t directoryDevice = 0;
  ino_t directoryInode = 0;
  bool bound = false;     // ipc: a socket was bound at `path` (its file is removed when it closes)
};

// Checks `address` before binding. False with a sentence in `error` (naming the address and what is
// wrong with it) when the channel may not listen there.
bool ZelChannelEndpoint_check(const std::string &address, ZelChannelEndpoint &endpoint, std::string &error);

// After binding an ipc endpoint: the folder is still the one checked and the path holds a socket of
// this user. False with `error` otherwise. Always true for other transports.
bool ZelChannelEndpoint_verifyBound(const ZelChannelEndpoint &endpoint, std::string &error);

// Whether ZEL_CHANNEL_ALLOW_ANY_TRANSPORT lets transports other than ipc through.
bool ZelChannelEndpoint_anyTransportAllowed();
