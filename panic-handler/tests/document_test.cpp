/*
 * Compares the JSON form of a backtrace with its exact expected text, and checks that a real stack
 * capture resolves names and source lines. The document tests fill a NorvBacktrace by hand and
 * pass it to render_json; the capture test walks live frames looking for a function defined here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "norv/panic_handler/capture.hpp"
#include "norv/panic_handler/document.hpp"

namespace norv::panic {
namespace {

TEST(Document, PrettyLayoutWithEveryKeyInOrder) {
  NorvBacktrace document;
  document.origin = BacktraceOrigin{"audit/src/lib.cpp", 12};
  // The name is held as raw bytes, and its length is given as 3: "f" is 102 and the two bytes of
  // "é" are 195 and 169, which is the array expected below.
  BacktraceSymbol named{std::string("f\xc3\xa9", 3), 4096, "/src/a \"b\".cpp", 7, std::nullopt};
  document.frames.push_back({4100, 4096, std::nullopt, std::vector<BacktraceSymbol>{named, BacktraceSymbol{}}});
  // An empty symbol list and an absent one must stay apart in the output: this frame gives [] and
  // the next gives null.
  document.frames.push_back({8, 8, std::nullopt, std::vector<BacktraceSymbol>{}});
  document.frames.push_back({9, 9, 1, std::nullopt});

  auto json = render_json(document);
  ASSERT_TRUE(json);
  EXPECT_EQ(json.value(), R"({
  "origin": {
    "file": "audit/src/lib.cpp",
    "line": 12
  },
  "backtrace": {
    "frames": [
      {
        "ip": 4100,
        "symbol_address": 4096,
        "module_base_address": null,
        "symbols": [
          {
            "name": [
              102,
              195,
              169
            ],
            "addr": 4096,
            "filename": "/src/a \"b\".cpp",
            "lineno": 7,
            "colno": null
          },
          {
            "name": null,
            "addr": null,
            "filename": null,
            "lineno": null,
            "colno": null
          }
        ]
      },
      {
        "ip": 8,
        "symbol_address": 8,
        "module_base_address": null,
        "symbols": []
      },
      {
        "ip": 9,
        "symbol_address": 9,
        "module_base_address": 1,
        "symbols": null
      }
    ]
  }
})");
}

TEST(Document, NoOriginIsNullAndInvalidFileNamesCannotBeWritten) {
  NorvBacktrace document;
  EXPECT_EQ(render_json(document).value(), "{\n  \"origin\": null,\n  \"backtrace\": {\n    \"frames\": []\n  }\n}");

  BacktraceSymbol bad;
  // The byte 0xff never occurs in valid UTF-8, so this path has no JSON string form and rendering
  // returns an error.
  bad.filename = "/src/\xff.cpp";
  document.frames.push_back({1, 1, std::nullopt, std::vector<BacktraceSymbol>{bad}});
  auto json = render_json(document);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message(), "path contains invalid UTF-8 characters");
}

// Inlining would remove the frame whose name the test below looks for.
[[gnu::noinline]] std::vector<BacktraceFrame> capture_from_a_named_function() {
  auto frames = capture_stack();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return frames;
}

TEST(Capture, ResolvesFunctionNamesAndSourceLines) {
  auto frames = capture_from_a_named_function();
  ASSERT_GT(frames.size(), 3u);
  bool found = false;
  for (const BacktraceFrame& frame : frames) {
    EXPECT_FALSE(frame.module_base_address);
    // The loop below dereferences the list, so a frame without one has to end the test here.
    ASSERT_TRUE(frame.symbols);
    for (const BacktraceSymbol& symbol : *frame.symbols) {
      if (symbol.name && symbol.name->find("capture_from_a_named_function") != std::string::npos) {
        found = true;
        EXPECT_TRUE(symbol.filename && symbol.filename->ends_with("document_test.cpp"));
        EXPECT_TRUE(symbol.lineno);
        // The instruction pointer lies inside the function, so the symbol's start cannot be above
        // it.
        EXPECT_LE(*symbol.addr, frame.ip);
      }
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace norv::panic
