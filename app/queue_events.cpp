#include "app/queue_events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>

#include <cstdint>

QueueEvents::QueueEvents(QObject* parent) : QObject(parent) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return;  // the window's fallback timer still delivers
  notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    Deliver();
  });
}

QueueEvents::~QueueEvents() {
  delete notifier_;
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void QueueEvents::Wake() {
  // A post made while a delivery is on its way is taken by it: the flag is cleared before
  // Deliver takes the mailbox's post, so that no news is left without a delivery.
  if (wakeSent_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    return;
  }
  QMetaObject::invokeMethod(this, &QueueEvents::Deliver, Qt::QueuedConnection);
}

void QueueEvents::Deliver() {
  wakeSent_.store(false);
  if (queue_) queue_->Deliver();
}
