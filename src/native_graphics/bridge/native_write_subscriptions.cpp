#include "native_graphics/bridge/native_write_subscriptions.h"

#include <exception>
#include <limits>
#include <stdexcept>

namespace qel::native {

NativeWriterTransaction::NativeWriterTransaction(NativeWriteSubscriptionHub* hub, GuestPhysicalRange range,
                                                 std::uint32_t writer_tag)
    : hub_(hub),
      writer_tag_(writer_tag),
      thread_(std::this_thread::get_id()),
      uncaught_exceptions_(std::uncaught_exceptions()) {
  if (range.present && std::uint64_t{range.address} + range.length <= 0x20000000) range_ = range;
  if (hub_ == nullptr) return;
  const std::lock_guard lock(hub_->mutex);
  if (hub_->open_transactions == std::numeric_limits<std::uint64_t>::max()) {
    throw std::runtime_error("native writer transaction counter exhausted");
  }
  ++hub_->open_transactions;
  ++hub_->writers_begun;
  older_ = hub_->newest_transaction;
  hub_->newest_transaction = this;
}

NativeWriterTransaction::~NativeWriterTransaction() {
  if (hub_ == nullptr) return;
  const std::lock_guard lock(hub_->mutex);
  if (std::uncaught_exceptions() > uncaught_exceptions_) {
    for (auto& [key, subscription] : hub_->registry.subscriptions) {
      if (!CountSubscriptionWrite(subscription)) hub_->overflow = true;
    }
    hub_->changed = true;
  }
  --hub_->open_transactions;
  for (NativeWriterTransaction** link = &hub_->newest_transaction; *link != nullptr; link = &(*link)->older_) {
    if (*link == this) {
      *link = older_;
      break;
    }
  }
}

void NotifyBufferUpdateSubscriptions(NativeWriteSubscriptionHub& hub, std::uint32_t start, std::uint32_t length) {
  NotifyWriteSubscriptions(hub.registry, start, length, [&](std::uint32_t, NativeWriteSubscription& subscription) {
    if (!CountSubscriptionWrite(subscription)) hub.overflow = true;
  });
}

NativeWriteAuditBatch TakePendingWriteAuditBatch(NativeWriteSubscriptionHub& hub) {
  const std::lock_guard lock(hub.mutex);
  if (!hub.audit_pending) return {};
  NativeWriteAuditBatch batch = std::move(hub.audit_batch);
  hub.audit_batch = NativeWriteAuditBatch{};
  hub.audit_companion.reset();
  hub.audit_pending = false;
  return batch;
}

}  // namespace qel::native
