/*
 * Implements the event and timer query interfaces over ID3D11Query objects. Creation wraps a query
 * in D3D11EventQuery, Begin and End record on the context, and the read methods poll through
 * ReadData, which turns the HRESULT into done, pending or failed. Results are polled, not waited
 * for, so a caller repeats a read while it is pending.
 */
#include "native_graphics/resources/native_d3d11_event_queries.h"

#include <utility>

namespace qel::native {
namespace {

// One wrapper serves event, timestamp and disjoint queries; the kind is not stored, so the caller
// must pair each query with the matching read method.
class D3D11EventQuery final : public NativeGpuEventQuery {
 public:
  explicit D3D11EventQuery(D3D11Ref<ID3D11Query> query) : query(std::move(query)) {}
  D3D11Ref<ID3D11Query> query;
};

// The cast is unchecked: the query must come from one of the create methods in this backend.
ID3D11Query* QueryOf(NativeGpuEventQuery& query) { return static_cast<D3D11EventQuery&>(query).query.Get(); }

std::unique_ptr<NativeGpuEventQuery> CreateQuery(ID3D11Device& device, D3D11_QUERY kind) {
  D3D11_QUERY_DESC desc{};
  desc.Query = kind;
  D3D11Ref<ID3D11Query> query;
  // Failure is reported as null and not thrown, so callers must test the result.
  if (FAILED(device.CreateQuery(&desc, &query)) || !query) return nullptr;
  return std::make_unique<D3D11EventQuery>(std::move(query));
}

// With the do-not-flush flag a poll does not submit queued commands, so a query may stay pending
// until something else flushes the context.
UINT ReadFlags(bool flush) { return flush ? 0 : D3D11_ASYNC_GETDATA_DONOTFLUSH; }

template <typename T>
NativeGpuEventState ReadData(ID3D11DeviceContext& context, NativeGpuEventQuery& query, bool flush, T& out) {
  // The size of T must match the data of the query's kind: BOOL for events, UINT64 for timestamps,
  // the disjoint struct for domains.
  const HRESULT result = context.GetData(QueryOf(query), &out, sizeof(T), ReadFlags(flush));
  if (FAILED(result)) return NativeGpuEventState::Failed;
  // Unfinished queries return S_FALSE, which is a success code that FAILED lets through, so S_OK
  // is compared explicitly.
  return result == S_OK ? NativeGpuEventState::Done : NativeGpuEventState::Pending;
}

}  // namespace

bool IsImmediateContextOf(ID3D11Device* device, ID3D11DeviceContext* context) {
  if (device == nullptr || context == nullptr) return false;
  D3D11Ref<ID3D11Device> owner;
  context->GetDevice(&owner);
  return owner.Get() == device && context->GetType() == D3D11_DEVICE_CONTEXT_IMMEDIATE;
}

NativeD3D11EventQueries::NativeD3D11EventQueries(ID3D11Device* device, ID3D11DeviceContext* context)
    : device_(device), context_(context) {}

std::unique_ptr<NativeGpuEventQuery> NativeD3D11EventQueries::Create() {
  return CreateQuery(*device_.Get(), D3D11_QUERY_EVENT);
}

void NativeD3D11EventQueries::End(NativeGpuEventQuery& query) { context_->End(QueryOf(query)); }

void NativeD3D11EventQueries::Flush() { context_->Flush(); }

NativeGpuEventState NativeD3D11EventQueries::Read(NativeGpuEventQuery& query, bool flush) {
  BOOL done = FALSE;
  const NativeGpuEventState state = ReadData(*context_.Get(), query, flush, done);
  // An event counts as done only when the data itself is true as well.
  if (state == NativeGpuEventState::Done && !done) return NativeGpuEventState::Pending;
  return state;
}

NativeD3D11TimerQueries::NativeD3D11TimerQueries(ID3D11Device* device, ID3D11DeviceContext* context)
    : device_(device), context_(context) {}

std::unique_ptr<NativeGpuEventQuery> NativeD3D11TimerQueries::CreateDomain() {
  return CreateQuery(*device_.Get(), D3D11_QUERY_TIMESTAMP_DISJOINT);
}

std::unique_ptr<NativeGpuEventQuery> NativeD3D11TimerQueries::CreateTimestamp() {
  return CreateQuery(*device_.Get(), D3D11_QUERY_TIMESTAMP);
}

// Meant for domain queries: Direct3D 11 timestamp queries have no Begin and are issued with End
// alone.
void NativeD3D11TimerQueries::Begin(NativeGpuEventQuery& query) { context_->Begin(QueryOf(query)); }

void NativeD3D11TimerQueries::End(NativeGpuEventQuery& query) { context_->End(QueryOf(query)); }

void NativeD3D11TimerQueries::Flush() { context_->Flush(); }

NativeGpuEventState NativeD3D11TimerQueries::ReadDomain(NativeGpuEventQuery& query, bool flush,
                                                        NativeGpuTimestampDomain& out) {
  D3D11_QUERY_DATA_TIMESTAMP_DISJOINT data{};
  const NativeGpuEventState state = ReadData(*context_.Get(), query, flush, data);
  // Written only when done. Ticks divided by the frequency give seconds, and a disjoint domain
  // means the timestamps inside it cannot be compared reliably.
  if (state == NativeGpuEventState::Done) out = {data.Frequency, data.Disjoint != FALSE};
  return state;
}

NativeGpuEventState NativeD3D11TimerQueries::ReadTimestamp(NativeGpuEventQuery& query, bool flush,
                                                           std::uint64_t& ticks) {
  UINT64 value = 0;
  const NativeGpuEventState state = ReadData(*context_.Get(), query, flush, value);
  // While pending or failed, the caller's value stays as it was.
  if (state == NativeGpuEventState::Done) ticks = value;
  return state;
}

}  // namespace qel::native
