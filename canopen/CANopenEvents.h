// Raising an owner event. The handler runs from a copy of its slot, so a handler that assigns
// its own event (clears it, or installs another handler) does not destroy the closure that is
// running, with the values it captured.
#pragma once

template <typename TEvent, typename... TArgs>
void RaiseEvent(const TEvent& slot, TArgs&&... args) {
  if (!slot) return;
  const TEvent handler = slot;
  handler(static_cast<TArgs&&>(args)...);
}
