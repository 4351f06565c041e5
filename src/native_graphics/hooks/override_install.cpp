#include "native_graphics/hooks/override_install.h"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"

namespace qel::native {
namespace {

struct Owner {
  std::string name;
  PPCFunc* host = nullptr;
};

std::mutex g_install_mutex;
// Guarded by g_install_mutex. An entry names the owner only while its host
// still stands in the slot: a new function table starts from the image.
std::map<std::uint32_t, Owner> g_owners;

// What stands in the slot now: the resolver answers the slot's function,
// and its one untranslated stand-in for an empty slot.
PPCFunc* CurrentFunction(std::uint32_t guest_address) { return kuv::runtime::ResolveIndirectFunction(guest_address); }

// Address 0 lies below every image's code, so it always resolves to the
// stand-in.
PPCFunc* EmptySlotFunction() { return kuv::runtime::ResolveIndirectFunction(0); }

}  // namespace

bool InstallGuestOverride(GuestOverride& site, PPCFunc* host) {
  std::lock_guard lock(g_install_mutex);
  const std::uint32_t address = site.guest_address;
  PPCFunc* const current = CurrentFunction(address);
  if (current == host) return true;

  PPCFunc* const image_function = kuv::runtime::GetOriginalFunction(address);
  const bool taken = current != (image_function ? image_function : EmptySlotFunction());
  if (taken) {
    const auto owner = g_owners.find(address);
    const std::string other =
        owner != g_owners.end() && owner->second.host == current ? owner->second.name : "another override";
    kuv::GetLogger("cpu")->error("override \"{}\" refused at {:08X}: \"{}\" already owns the address", site.name,
                                 address, other);
    return false;
  }

  PPCFunc* const displaced = kuv::runtime::InstallOverride(address, host);
  // Outside the translated code nothing is stored; the runtime logs why.
  if (CurrentFunction(address) != host) return false;
  site.original.store(displaced, std::memory_order_release);
  g_owners[address] = Owner{site.name, host};
  return true;
}

}  // namespace qel::native
