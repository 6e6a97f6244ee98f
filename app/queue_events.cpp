#include "app/queue_events.h"

#include <QMetaObject>

void QueueEvents::Wake() {
  // A post made while a delivery is on its way is taken by it: the flag is cleared before
  // Deliver takes the mailbox's post, so that no news is left without a delivery.
  if (wakeSent_.exchange(true)) return;
  QMetaObject::invokeMethod(this, &QueueEvents::Deliver, Qt::QueuedConnection);
}

void QueueEvents::Deliver() {
  wakeSent_.store(false);
  if (queue_) queue_->Deliver();
}
