// getarg_bytes and getarg_string_utf8 on calls with crafted argument counts, NULL flags and
// value headers (every form, totals on both sides of the header size), through hostsim's
// detoasting. Each outcome is compared with what the calling convention says it must be.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/elog.h"
#include "host/fmgr.h"
#include "host/memory.h"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"
#include "norv/host_bindings/function_call_info.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "testing/in_process.hpp"

using norv::fuzz::expect;
namespace bindings = norv::bindings;

namespace {

constexpr short kSlots = 4;
MemoryContext call_context = nullptr;

enum class Form { Short, Plain, Compressed };

struct Argument {
  bool is_null = false;
  Form form = Form::Plain;
  std::size_t total = 0;  // as the header claims it, header included
  std::string data;       // what follows the header
};

std::size_t header_size(Form form) { return form == Form::Short ? 1 : 4; }

// The value in a heap block of exactly the claimed size (at least the header), so that a
// read past it is caught.
std::vector<std::uint8_t> value_bytes(const Argument& arg) {
  const std::size_t header = header_size(arg.form);
  std::vector<std::uint8_t> bytes(std::max(arg.total, header));
  if (arg.form == Form::Short) {
    bytes[0] = static_cast<std::uint8_t>((arg.total << 1) | 0x01);
  } else {
    const std::uint32_t word = static_cast<std::uint32_t>(arg.total << 2) | (arg.form == Form::Compressed ? 0x02 : 0x00);
    std::memcpy(bytes.data(), &word, 4);
  }
  std::memcpy(bytes.data() + header, arg.data.data(), std::min(arg.data.size(), bytes.size() - header));
  return bytes;
}

// The outcome by the calling convention, as a text: "absent", "borrowed:" or "owned:" with the
// data, "error:" with the rendered error, or "host:" with the host's ERROR.
std::string expected_outcome(short count, bool strict, bool described, std::size_t position, const Argument& arg,
                             const std::vector<std::uint8_t>& value, bool as_text) {
  if (count < 0) return fmt::format("error:Negative number of arguments: {}.", count);
  if (position >= static_cast<std::size_t>(count)) {
    return fmt::format("error:The argument position is too large. Argument position: {}. Max position: {}.", position,
                       count);
  }
  if (arg.is_null) return strict && described ? fmt::format("error:Argument {} value is NULL.", position) : "absent";
  const std::size_t header = header_size(arg.form);
  if (arg.form != Form::Plain && arg.total < header) {
    return fmt::format("host:invalid varlena: total size {} is below its {}-byte header", arg.total, header);
  }
  if (arg.form == Form::Compressed || arg.total < header) return "error:Varlena error\nCaused by:\n  -> Invalid varlena type.";
  const std::string data(reinterpret_cast<const char*>(value.data()) + header, arg.total - header);
  if (as_text) {
    if (auto invalid = norv::fuzz::utf8_model::validate(data)) {
      const std::string cause =
          invalid->error_len ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", *invalid->error_len,
                                           invalid->valid_up_to)
                             : fmt::format("incomplete utf-8 byte sequence from index {}", invalid->valid_up_to);
      return "error:UTF-8 decoding error\nCaused by:\n  -> " + cause;
    }
  }
  return (arg.form == Form::Plain ? "borrowed:" : "owned:") + data;
}

std::string actual_outcome(FunctionCallInfo fcinfo, std::size_t position, bool as_text) {
  auto info = bindings::NVFunctionCallInfo::create(fcinfo);
  expect(info.has_value(), "a call is wrapped");
  auto arg = as_text ? info.value().getarg_string_utf8(position) : info.value().getarg_bytes(position);
  if (!arg) return "error:" + norv::render_with_causes(arg.error());
  if (!arg.value()) return "absent";
  return (arg.value()->is_owned() ? "owned:" : "borrowed:") + std::string(arg.value()->bytes());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hostsim::testing::init_process();
  call_context = AllocSetContextCreateInternal(TopMemoryContext, "fuzz call", 0, 8 * 1024, 8 * 1024 * 1024);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto count = input.ConsumeIntegralInRange<short>(-2, kSlots);
  const bool strict = input.ConsumeBool();
  const bool described = input.ConsumeBool();
  const bool as_text = input.ConsumeBool();
  const auto position = input.ConsumeIntegralInRange<std::size_t>(0, kSlots + 1);
  Argument arg;
  arg.is_null = input.ConsumeIntegralInRange(0, 7) == 0;
  arg.form = static_cast<Form>(input.ConsumeIntegralInRange(0, 2));
  arg.total = input.ConsumeIntegralInRange<std::size_t>(0, arg.form == Form::Short ? 127 : 300);
  arg.data = input.ConsumeRemainingBytesAsString();
  std::vector<std::uint8_t> value = value_bytes(arg);

  FmgrInfo flinfo{};
  flinfo.fn_strict = strict;
  auto* fcinfo = static_cast<FunctionCallInfo>(std::calloc(1, sizeof(FunctionCallInfoBaseData) + kSlots * sizeof(NullableDatum)));
  fcinfo->flinfo = described ? &flinfo : nullptr;
  fcinfo->nargs = count;
  for (short i = 0; i < kSlots; ++i) fcinfo->args[i] = {0, true};
  if (position < kSlots) fcinfo->args[position] = {arg.is_null ? 0 : PointerGetDatum(value.data()), arg.is_null};

  const std::string expected = expected_outcome(count, strict, described, position, arg, value, as_text);
  std::string actual;
  CurrentMemoryContext = call_context;
  // The host's ERROR comes back as HostErrorPending and is held; it is raised again, as an
  // entry point does, outside the scope that holds objects with destructors.
  auto raised = hostsim::testing::catch_error([&] {
    bool pending = false;
    try {
      actual = actual_outcome(fcinfo, position, as_text);
    } catch (const bindings::HostErrorPending&) {
      pending = true;
    }
    if (pending) bindings::rethrow_held_host_error();
  });
  if (raised) actual = "host:" + raised->message;
  MemoryContextReset(call_context);
  CurrentMemoryContext = TopMemoryContext;
  std::free(fcinfo);

  expect(actual == expected, "outcome");
  return 0;
}
