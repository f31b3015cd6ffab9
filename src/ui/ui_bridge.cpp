#include "ui/ui_bridge.h"

namespace twincw::ui {

UiBridge::UiBridge(QObject* parent) : QObject(parent) {}

void UiBridge::requestRefresh() {
    if (m_refreshPending.exchange(true, std::memory_order_acq_rel)) return;
    queue([this] { refresh(); });
}

void UiBridge::refresh() {
    // Cleared before the displays read their values, with an exchange: a request that found the
    // flag still set stored its value before this point, so the reads below see it; a value
    // stored later asks for a new refresh. Nothing newer is left unshown.
    m_refreshPending.exchange(false, std::memory_order_acq_rel);
    onRefresh();
}

}  // namespace twincw::ui
