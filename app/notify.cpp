/*
 * Turns the counts of how a run of the queue ended into a notification, decides whether that end
 * is worth one, and sends it to the desktop's notification service on the session bus.
 * QueueOutcome::Count keeps the four tallies as rows end, with a sign so that a row's earlier
 * ending can be taken back. QueueDoneSummary and QueueDoneBody read the tallies, ShouldNotify
 * gates the send, and NotifyOverDBus does it.
 */
#include "app/notify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

// Only the first check that fits counts the row, and a state that none of the four accepts changes
// no tally, so Count(row, +1) followed by Count(row, -1) always nets zero.
void QueueOutcome::Count(const RowSnapshot& row, int sign) {
  if (row.Succeeded()) {
    succeeded += sign;
  } else if (row.state == kStateExists) {
    exists += sign;
  } else if (row.Cancelled()) {
    cancelled += sign;
  } else if (row.state == kStateError) {
    failed += sign;
  }
}

QString QueueDoneSummary(const QueueOutcome& outcome) {
  // Total sums all four tallies, so cancelled files and files left alone count as finished: 8
  // succeeded and 2 cancelled reads "finished 10 files".
  const int n = outcome.Total();
  return n == 1 ? RequestModel::tr("Zendrix finished 1 file") : RequestModel::tr("Zendrix finished %1 files").arg(n);
}

QString QueueDoneBody(const QueueOutcome& outcome) {
  QStringList parts;
  // Succeeded and failed always appear, even at zero: 3 successes alone read "3 succeeded, 0
  // failed".
  parts << RequestModel::tr("%1 succeeded").arg(outcome.succeeded) << RequestModel::tr("%1 failed").arg(outcome.failed);
  if (outcome.cancelled > 0) parts << RequestModel::tr("%1 cancelled").arg(outcome.cancelled);
  if (outcome.exists > 0) parts << RequestModel::tr("%1 not replaced (the output was there)").arg(outcome.exists);
  return parts.join(QStringLiteral(", "));
}

bool ShouldNotify(bool windowActive, bool stoppedByUser, qint64 elapsedMs, qint64 afterMs) {
  // All three must hold; elapsedMs equal to afterMs already counts, so with the default a run of
  // exactly 5000 ms is notified.
  return !windowActive && !stoppedByUser && elapsedMs >= afterMs;
}

bool NotifyOverDBus(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
  // server's default). The desktop entry lets the server show the application's name and icon.
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("io.zendrix.zendrix")}};
  // 0u goes out as an unsigned integer and -1 as a signed one, the types replaces_id and
  // expire_timeout take; the empty QStringList offers no actions.
  call << QStringLiteral("Zendrix") << 0u << QStringLiteral("io.zendrix.zendrix") << summary << body << QStringList()
       << hints << -1;
  // Not waiting for the answer: a missing service answers with an error that nobody needs.
  return bus.send(call);
}
