// One queue per user session: a second `zendrix FILE...` hands its files to the window that is
// already open, over a local socket in the user's runtime folder, and exits.
//
// The message: the magic "ZDXOPEN1", a 32-bit little-endian byte count, then that many bytes
// holding the paths (the file system's bytes), each ended by a NUL. The window answers one byte,
// 1, once it has handed every path to intake, in order. A message that is malformed or larger
// than kMaxHandOverBytes is dropped whole, and its connection closed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "app/services.h"

inline constexpr qint64 kMaxHandOverBytes = 1 << 20;
inline constexpr char kHandOverMagic[] = "ZDXOPEN1";

// The socket's path: "io.zendrix.Zendrix" in the user's runtime folder (which only the user may
// enter), or an empty text when there is no such folder.
QString InstanceSocketPath();

// Hands `paths` to the window of this user that is open. True when that window took them; false
// when none answers (then this process opens the window itself).
bool HandOverToRunningInstance(const QList<QByteArray>& paths);

// Makes this process the one that takes hand-overs, until StopInstanceServer: listens on the
// socket, taking over a socket left behind by a process that ended without removing it. Each
// message's paths go to OpenDocumentPaths. kStatusStartFailed when it cannot listen.
Status StartInstanceServer();
void StopInstanceServer();
