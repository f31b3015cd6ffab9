#pragma once
// The one object both threads touch: the capture thread hands work for the widgets to the GUI
// thread through it, and never waits for the GUI thread.
//
// - queue(): a call that must not be lost (a line label's text, a journal entry, the alphabet
//   box); calls run in the GUI thread whole, one after the other, in the order they were queued.
//   Each costs one queued event (an allocation), so use it per key event or per block, never
//   per frame.
// - requestRefresh(): "a display has a newer value" for displays whose newest value is all that
//   counts (level bars, pictures, speed). At most one refresh is pending at a time; onRefresh
//   then runs once in the GUI thread and reads the newest values.
#include <QObject>
#include <atomic>
#include <utility>

#include "core/event.h"

namespace twincw::ui {

class UiBridge : public QObject {
    Q_OBJECT

public:
    explicit UiBridge(QObject* parent = nullptr);

    // Any thread.
    template <class F>
    void queue(F&& call) {
        QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
    }

    // Any thread. Lock-free while a refresh is pending (the usual case at high block rates).
    void requestRefresh();

    // GUI thread: fired once per granted refresh request.
    Event<> onRefresh;

private:
    void refresh();

    std::atomic<bool> m_refreshPending{false};
};

}  // namespace twincw::ui
