/*
 * Walks the calling thread's stack into raw addresses, then opens the process's own modules with
 * libdwfl and resolves each address to symbols. One address can give several symbols, because
 * inlined functions have no frame of their own. If the modules cannot be read, the frames keep
 * their addresses and get empty symbol lists. The libdwfl session lasts for one capture, and names
 * and paths are copied into strings before it ends.
 */
#include "norv/panic_handler/capture.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace norv::panic {
namespace {

struct RawFrame {
  std::uint64_t ip;
  std::uint64_t symbol_address;
  // A return address points after the call; the call itself is one byte earlier.
  std::uint64_t lookup_address;
};

// The unwinder calls this for one frame after another, from the inside out; out is the vector
// owned by capture_stack.
_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* out) {
  int before_instruction = 0;
  const std::uint64_t ip = _Unwind_GetIPInfo(context, &before_instruction);
  if (ip == 0) return _URC_END_OF_STACK;
  void* start = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip));
  // Without a known enclosing function, the instruction address itself stands in for the start.
  const std::uint64_t symbol_address = start != nullptr ? reinterpret_cast<std::uint64_t>(start) : ip;
  // The flag is set when ip is the interrupted instruction itself, as in a frame stopped by a
  // signal. Otherwise a return address of 0x1005 is looked up as 0x1004: a call at the very end of
  // a function would else be credited to whatever follows it.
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
  // Static, like the callbacks, because the session keeps pointers to both. A null path selects
  // libdwfl's default search for debug files.
  static char* debuginfo_path = nullptr;
  static const Dwfl_Callbacks callbacks = {
      .find_elf = dwfl_linux_proc_find_elf,
      .find_debuginfo = dwfl_standard_find_debuginfo,
      .section_address = dwfl_offline_section_address,
      .debuginfo_path = &debuginfo_path,
  };
  DwflHandle dwfl(dwfl_begin(&callbacks));
  if (!dwfl) return nullptr;
  // Reporting must be ended before addresses can be looked up. On either failure the handle closes
  // the session.
  if (dwfl_linux_proc_report(dwfl.get(), ::getpid()) != 0 || dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0) {
    return nullptr;
  }
  return dwfl;
}

// Where in the source a symbol's code is.
struct SourcePlace {
  std::optional<std::string> filename;
  std::optional<std::uint32_t> lineno;
  std::optional<std::uint32_t> colno;
};

// Zero means "unknown" for DWARF lines and columns, so it becomes an absent value.
std::optional<std::uint32_t> positive(Dwarf_Word value) {
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

SourcePlace line_table_place(Dwfl_Module* module, std::uint64_t address) {
  SourcePlace place;
  Dwfl_Line* line = dwfl_module_getsrc(module, address);
  if (line == nullptr) return place;
  int lineno = 0;
  int colno = 0;
  if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, &colno, nullptr, nullptr)) {
    place.filename = file;
    // A negative number would become a huge one in the unsigned cast; clamped to 0, it ends up
    // absent.
    place.lineno = positive(static_cast<Dwarf_Word>(std::max(lineno, 0)));
    place.colno = positive(static_cast<Dwarf_Word>(std::max(colno, 0)));
  }
  return place;
}

// Looks at the entry itself only, which is where an inlined instance keeps its call attributes. A
// missing attribute and an unreadable form both give an absent value.
std::optional<Dwarf_Word> unsigned_attribute(Dwarf_Die* die, unsigned int name) {
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  if (dwarf_attr(die, name, &attribute) == nullptr || dwarf_formudata(&attribute, &value) != 0) return std::nullopt;
  return value;
}

// Linkage names are tried first, since they tell overloads and namespaces apart; they are returned
// still mangled. The integrating lookup also follows references to the abstract function, where an
// inlined instance usually has its name.
std::optional<std::string> function_name(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  for (unsigned int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
    if (dwarf_attr_integrate(die, name, &attribute) != nullptr) {
      if (const char* text = dwarf_formstring(&attribute)) return std::string(text);
    }
  }
  return std::nullopt;
}

// The call site of an inlined function, which is where its caller's code is.
SourcePlace call_site(Dwarf_Die* cu, Dwarf_Die* inlined) {
  SourcePlace place;
  Dwarf_Files* files = nullptr;
  std::size_t count = 0;
  // The file number indexes the unit's file table, so it is checked against the table's size.
  // File, line and column are filled in independently, and each may stay absent.
  if (auto file = unsigned_attribute(inlined, DW_AT_call_file);
      file && dwarf_getsrcfiles(cu, &files, &count) == 0 && *file < count) {
    if (const char* name = dwarf_filesrc(files, *file, nullptr, nullptr)) place.filename = name;
  }
  if (auto line = unsigned_attribute(inlined, DW_AT_call_line)) place.lineno = positive(*line);
  if (auto column = unsigned_attribute(inlined, DW_AT_call_column)) place.colno = positive(*column);
  return place;
}

BacktraceSymbol symbol_at(std::optional<std::string> name, std::optional<std::uint64_t> addr, SourcePlace place) {
  return {std::move(name), addr, std::move(place.filename), place.lineno, place.colno};
}

// The symbols of one address, innermost first: the functions inlined there, each at its
// place, then the function of the symbol table at the call site of the outermost inline.
std::vector<BacktraceSymbol> resolve(Dwfl* dwfl, std::uint64_t address) {
  std::vector<BacktraceSymbol> symbols;
  if (dwfl == nullptr) return symbols;
  Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
  if (module == nullptr) return symbols;

  SourcePlace place = line_table_place(module, address);
  Dwarf_Addr bias = 0;
  if (Dwarf_Die* cu = dwfl_module_addrdie(module, address, &bias)) {
    Dwarf_Die* scopes = nullptr;
    // Debug information uses addresses from before loading, hence the subtraction of the bias.
    // Scopes come innermost first in an array that the caller must free; a count of 0 or -1 skips
    // the loop.
    const int count = dwarf_getscopes(cu, address - bias, &scopes);
    for (int i = 0; i < count; ++i) {
      if (dwarf_tag(&scopes[i]) != DW_TAG_inlined_subroutine) continue;
      symbols.push_back(symbol_at(function_name(&scopes[i]), std::nullopt, place));
      place = call_site(cu, &scopes[i]);
    }
    std::free(scopes);
  }

  GElf_Off offset = 0;
  GElf_Sym elf_symbol;
  const char* name = dwfl_module_addrinfo(module, address, &offset, &elf_symbol, nullptr, nullptr, nullptr);
  // A known source file is enough for an entry without a name. The start address needs the symbol:
  // address 0x1234 at offset 0x34 gives 0x1200.
  if (name != nullptr || place.filename) {
    std::optional<std::uint64_t> addr;
    if (name != nullptr) addr = address - offset;
    symbols.push_back(symbol_at(name != nullptr ? std::optional<std::string>(name) : std::nullopt, addr, place));
  }
  return symbols;
}

}  // namespace

std::vector<BacktraceFrame> capture_stack() {
  std::vector<RawFrame> raw;
  // Nothing is skipped, so the innermost frames are those of this function and its callers in the
  // handler; the failing code comes further out.
  _Unwind_Backtrace(collect_frame, &raw);

  DwflHandle dwfl = report_own_modules();
  std::vector<BacktraceFrame> frames;
  frames.reserve(raw.size());
  for (const RawFrame& frame : raw) {
    // The symbol list is present even when nothing was resolved, so the document shows an empty
    // list there and not null.
    frames.push_back({frame.ip, frame.symbol_address, std::nullopt, resolve(dwfl.get(), frame.lookup_address)});
  }
  return frames;
}

}  // namespace norv::panic
