#include "norv/panic_handler/capture.hpp"

#include <elfutils/libdwfl.h>
#include <unistd.h>
#include <unwind.h>

#include <memory>

namespace norv::panic {
namespace {

struct RawFrame {
  std::uint64_t ip;
  std::uint64_t symbol_address;
  // A return address points after the call; the call itself is one byte earlier.
  std::uint64_t lookup_address;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* out) {
  int before_instruction = 0;
  const std::uint64_t ip = _Unwind_GetIPInfo(context, &before_instruction);
  if (ip == 0) return _URC_END_OF_STACK;
  void* start = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip));
  const std::uint64_t symbol_address = start != nullptr ? reinterpret_cast<std::uint64_t>(start) : ip;
  const std::uint64_t lookup = before_instruction != 0 ? ip : ip - 1;
  static_cast<std::vector<RawFrame>*>(out)->push_back({ip, symbol_address, lookup});
  return _URC_NO_REASON;
}

struct DwflDeleter {
  void operator()(Dwfl* dwfl) const noexcept { dwfl_end(dwfl); }
};
using DwflHandle = std::unique_ptr<Dwfl, DwflDeleter>;

// The modules mapped into this process, with their symbol and debug information.
DwflHandle report_own_modules() {
  static char* debuginfo_path = nullptr;
  static const Dwfl_Callbacks callbacks = {
      .find_elf = dwfl_linux_proc_find_elf,
      .find_debuginfo = dwfl_standard_find_debuginfo,
      .section_address = dwfl_offline_section_address,
      .debuginfo_path = &debuginfo_path,
  };
  DwflHandle dwfl(dwfl_begin(&callbacks));
  if (!dwfl) return nullptr;
  if (dwfl_linux_proc_report(dwfl.get(), ::getpid()) != 0 || dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0) {
    return nullptr;
  }
  return dwfl;
}

std::vector<BacktraceSymbol> resolve(Dwfl* dwfl, std::uint64_t address) {
  std::vector<BacktraceSymbol> symbols;
  if (dwfl == nullptr) return symbols;
  Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
  if (module == nullptr) return symbols;

  BacktraceSymbol symbol;
  GElf_Off offset = 0;
  GElf_Sym elf_symbol;
  if (const char* name = dwfl_module_addrinfo(module, address, &offset, &elf_symbol, nullptr, nullptr, nullptr)) {
    symbol.name = name;
    symbol.addr = address - offset;
  }
  if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
    int lineno = 0;
    int colno = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, &colno, nullptr, nullptr)) {
      symbol.filename = file;
      if (lineno > 0) symbol.lineno = static_cast<std::uint32_t>(lineno);
      if (colno > 0) symbol.colno = static_cast<std::uint32_t>(colno);
    }
  }
  if (symbol.name || symbol.filename) symbols.push_back(std::move(symbol));
  return symbols;
}

}  // namespace

std::vector<BacktraceFrame> capture_stack() {
  std::vector<RawFrame> raw;
  _Unwind_Backtrace(collect_frame, &raw);

  DwflHandle dwfl = report_own_modules();
  std::vector<BacktraceFrame> frames;
  frames.reserve(raw.size());
  for (const RawFrame& frame : raw) {
    frames.push_back({frame.ip, frame.symbol_address, std::nullopt, resolve(dwfl.get(), frame.lookup_address)});
  }
  return frames;
}

}  // namespace norv::panic
