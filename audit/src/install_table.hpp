#pragma once

// The host's hook variables that the extension takes over, in install order.
namespace norv::audit::hooks {

// Saves each variable's current value and sets the extension's function.
void install_hooks() noexcept;
// Puts every saved value back, in the same order.
void restore_hooks() noexcept;

}  // namespace norv::audit::hooks
