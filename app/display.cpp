#include "app/display.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <cstring>

#include "app/list_model.h"
#include "app/notices.h"
#include "jobs/mailbox.h"
#include "jobs/requests.h"

namespace {

// The attached controls; each becomes null when its control is destroyed.
QPointer<QAbstractItemView> sList;
QPointer<ProcListModel> sModel;
QPointer<QProgressBar> sBar;

void SetBarValue(int value) {
  if (sBar) sBar->setValue(value);
}

// The bar names the file in work and its percentage. Called under g_lock.
void ShowFileInWork(int32_t index) {
  if (!sBar) return;
  const Request& r = *g_requests.At<Request>(index);
  const QString path = QFile::decodeName(QByteArray(r.szPath.c_str()));
  sBar->setFormat(QStringLiteral("%1 \u2014 %p%").arg(QFileInfo(path).fileName()));
  sBar->setTextVisible(true);
}

void RefreshRow(int32_t index) {
  QAbstractItemView* const list = sList.data();
  ProcListModel* const model = sModel.data();
  if (!list || !model) return;
  {
    CXLock guard(&g_lock);
    // A post names a request that exists; the bounds check only keeps a stray index harmless.
    if (g_requests.HaveData() && index >= 0 && index < g_requests.nCount) {
      const ItemID itemID = static_cast<ItemID>(index) + 1;
      model->RevealItem(list, itemID);
      model->UpdateItem(itemID, kPropProc);
      const int32_t state = g_requests.At<Request>(index)->State();
      if (state == kStateProcess) ShowFileInWork(index);
      if (state != kStateProcess && sBar) sBar->setTextVisible(false);
      if (state == kStateExpanded || state == kStateCompressed) {
        // The job measured the input again: the size may have changed since it was queued.
        model->UpdateItem(itemID, kPropSrcl);
        model->UpdateItem(itemID, kPropDstl);
        model->UpdateItem(itemID, kPropRtio);
      }
    }
  }
  SetBarValue(0);
  // The selected row may be the one that changed: its reason and the commands follow it.
  // Without a selection, a job that failed or left an existing file alone says why at once.
  QItemSelectionModel* selection = list->selectionModel();
  if (selection && selection->isRowSelected(index, {})) {
    SelectionChanged();
  } else if (selection && !selection->hasSelection() && g_requests.HaveData() && index >= 0 &&
             index < g_requests.nCount) {
    const int32_t state = g_requests.At<Request>(index)->FinalState();
    if (state == kStateError || state == kStateExists) {
      ShowStatusLine(RowStatusText(static_cast<ItemID>(index) + 1));
    }
  }
}

}  // namespace

void AttachDisplay(QAbstractItemView* list, ProcListModel* model, QProgressBar* bar) {
  sList = list;
  sModel = model;
  sBar = bar;
}

void TimerCallback() {
  ProcStatus::Post post;
  if (!g_stat.Take(post)) return;
  if (post.nFlags & kStatRow) RefreshRow(post.nIndex);
  if ((post.nFlags & kStatMax) && sBar) sBar->setMaximum(post.nMax);
  if (post.nFlags & kStatValue) SetBarValue(post.nValue);
}

namespace {

// Takes the mailbox's post on the main thread when the worker says one is there. Only wake
// events are posted to it, and only those come as custom events, so the event itself is never
// read: what the worker has to say is in the mailbox.
class DisplayWaker final : public QObject {
 public:
  static inline const auto kWake = static_cast<QEvent::Type>(QEvent::registerEventType());

 protected:
  void customEvent(QEvent* /*wake*/) override { TimerCallback(); }
};

// Lives on the main thread from InstallDisplayTimer on; the worker reads it to post to it.
std::atomic<DisplayWaker*> sWaker{nullptr};

}  // namespace

void NotifyDisplay() {
  // Runs on the worker: queue the take on the main thread, which owns the window. A plain event
  // made here and deleted by the event loop: no object is shared between the two threads.
  if (DisplayWaker* waker = sWaker.load(std::memory_order_acquire)) {
    QCoreApplication::postEvent(waker, new QEvent(DisplayWaker::kWake));
  }
}

Status InstallDisplayTimer(QObject* parent, QTimer** timer) {
  auto* ticker = new QTimer(parent);
  ticker->setInterval(kTimerIntervalMs);
  QObject::connect(ticker, &QTimer::timeout, ticker, &TimerCallback);
  ticker->start();
  if (!ticker->isActive()) {
    delete ticker;
    *timer = nullptr;
    return kStatusStartFailed;
  }
  *timer = ticker;
  // The waker goes with the timer: a child of it, so that it is deleted with it.
  auto* waker = new DisplayWaker;
  waker->setParent(ticker);
  QObject::connect(waker, &QObject::destroyed, [] { sWaker.store(nullptr, std::memory_order_release); });
  sWaker.store(waker, std::memory_order_release);
  g_stat.pfnNotify = NotifyDisplay;
  return kNoErr;
}
