/*
 * Turns script text into function rows and privilege changes in two passes: statements_of cuts the
 * text into one token list per statement, then a fresh Parser walks each list by recursive
 * descent. The parser moves a cursor over the tokens and fills a FunctionRow piece by piece, until
 * finish settles its result type and shape. The first error ends the whole parse as a ScriptError,
 * so a caller gets either all the statements or none. Nothing is applied to the catalog here.
 */
#include "sql_script.hpp"

#include <cctype>
#include <optional>

#include "types.hpp"

namespace hostsim::sql {
namespace {

// Word is unquoted text, numbers included. Identifier was double-quoted and keeps its case;
// keywords match Words only, so "grant" in double quotes is a name.
enum class TokenKind { Word, Identifier, String, Punct };

struct Token {
  TokenKind kind;
  std::string text;  // words folded to lower case, as unquoted identifiers are
};

using Tokens = std::vector<Token>;

norv::Err<ScriptError> fail(std::string text) { return norv::err(ScriptError(std::move(text))); }

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads a quoted text whose quote is doubled inside; pos is at the opening quote.
std::optional<std::string> quoted(std::string_view s, size_t& pos, char quote) {
  // For the quote ', the text 'it''s' yields it's and leaves pos just past the closing quote. If
  // the text ends before a closing quote, the result is nullopt.
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    if (s[pos] != quote) {
      out += s[pos];
    } else if (pos + 1 < s.size() && s[pos + 1] == quote) {
      out += quote;
      ++pos;
    } else {
      ++pos;
      return out;
    }
  }
  return std::nullopt;
}

// The last list is the one being filled; a semicolon outside quotes closes it and opens the next.
// Quoted text is taken whole, so semicolons and "--" inside it have no effect.
norv::Result<std::vector<Tokens>, ScriptError> statements_of(std::string_view s) {
  std::vector<Tokens> statements(1);
  size_t pos = 0;
  bool line_start = true;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '\n') {
      line_start = true;
      ++pos;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos;
      continue;
    }
    // Blanks do not clear line_start, so an indented backslash line is skipped too, while a
    // backslash after a token is punctuation. pos stops at the newline itself, so the next round
    // sets line_start again.
    if ((line_start && c == '\\') || s.substr(pos, 2) == "--") {
      pos = s.find('\n', pos);
      if (pos == std::string_view::npos) pos = s.size();
      continue;
    }
    line_start = false;
    if (c == '\'' || c == '"') {
      auto text = quoted(s, pos, c);
      if (!text) return fail("unterminated quoted text in SQL script");
      statements.back().push_back({c == '\'' ? TokenKind::String : TokenKind::Identifier, std::move(*text)});
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      const size_t start = pos;
      // Dots stay inside a word, so a qualified name such as a.b, or a number such as 1.5, is a
      // single token.
      while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_' || s[pos] == '$' ||
                                s[pos] == '.')) {
        ++pos;
      }
      statements.back().push_back({TokenKind::Word, lower(s.substr(start, pos - start))});
    } else if (c == ';') {
      // An empty list is reused, so ";;" yields no empty statement.
      if (!statements.back().empty()) statements.emplace_back();
      ++pos;
    } else {
      statements.back().push_back({TokenKind::Punct, std::string(1, c)});
      ++pos;
    }
  }
  // The last statement needs no semicolon. What is dropped here is the empty list after a final
  // semicolon, or the only list of a blank script.
  if (statements.back().empty()) statements.pop_back();
  return statements;
}

// Parses one statement. The peek functions never move the cursor, and the take functions for words
// and punctuation move it only on a match, so a failed take can be followed by another
// alternative. declaration() relies on fn_ and table_result_ being fresh, so use a new Parser for
// each statement.
class Parser {
 public:
  Parser(const Tokens& tokens, std::string_view module) : tokens_(tokens), module_(module) {}

  norv::Result<ScriptStatement, ScriptError> statement() {
    // Only peeks, because privilege_change consumes the verb itself. Whatever is not a GRANT or
    // REVOKE must be a CREATE, or declaration reports it.
    if (peek_word("grant") || peek_word("revoke")) {
      auto change = privilege_change();
      if (!change) return norv::err(change.error());
      return ScriptStatement(std::move(*change));
    }
    auto fn = declaration();
    if (!fn) return norv::err(fn.error());
    return ScriptStatement(std::move(*fn));
  }

  // GRANT|REVOKE EXECUTE|ALL [PRIVILEGES] ON FUNCTION|PROCEDURE|ROUTINE sig, ... TO|FROM
  // PUBLIC|[GROUP] role, ... (a revoke may end in CASCADE or RESTRICT).
  norv::Result<PrivilegeChange, ScriptError> privilege_change() {
    PrivilegeChange change;
    change.grant = take_word("grant");
    const std::string verb = change.grant ? "GRANT" : "REVOKE";
    // Checked here as well because parse_privilege_statement calls this method without going
    // through statement().
    if (!change.grant && !take_word("revoke")) return fail("expected GRANT or REVOKE: " + describe());
    if (take_word("all")) {
      // PRIVILEGES is optional after ALL, so the result does not matter.
      take_word("privileges");
    } else if (!take_word("execute")) {
      return fail(verb + " supports only the EXECUTE privilege, not " + describe());
    }
    if (!take_word("on")) return fail("expected ON after the privileges of " + verb);
    if (!take_word("function") && !take_word("procedure") && !take_word("routine")) {
      return fail(verb + " supports only functions and procedures, not " + describe());
    }
    do {
      auto signature = function_signature();
      if (!signature) return norv::err(signature.error());
      change.functions.push_back(std::move(*signature));
    } while (take_punct(","));
    if (!take_word(change.grant ? "to" : "from")) {
      return fail(std::string("expected ") + (change.grant ? "TO" : "FROM") + " and the roles of " + verb);
    }
    do {
      if (take_word("public")) {
        change.grantees.push_back({true, {}});
        // In a do-while loop, continue jumps to the condition, so a comma after PUBLIC is still
        // consumed and the list goes on.
        continue;
      }
      take_word("group");
      if (!name_token()) return fail("expected a role name in " + verb);
      change.grantees.push_back({false, take().text});
    } while (take_punct(","));
    // The choice is accepted but not recorded. After a GRANT neither word is consumed, so the
    // check below reports it as an unsupported clause.
    if (!change.grant && !take_word("cascade")) take_word("restrict");
    if (!at_end()) return fail("unsupported clause of " + verb + ": " + describe());
    return change;
  }

  // Reads the name, the arguments, an optional RETURNS and the options, in that order. The result
  // type is settled only in finish, since OUT arguments can supply it without a RETURNS clause.
  norv::Result<FunctionRow, ScriptError> declaration() {
    if (!take_word("create")) return fail("unsupported statement in SQL script: " + describe());
    if (take_word("or") && !take_word("replace")) return fail("expected REPLACE after CREATE OR");
    if (take_word("procedure")) {
      fn_.procedure = true;
      // Set up front because a procedure may have no RETURNS clause, and finish refuses a row
      // whose result type is still 0.
      fn_.result_type = kVoidOid;
    } else if (!take_word("function")) {
      return fail("unsupported statement in SQL script: " + describe());
    }
    if (!name_token()) return fail("expected a function name");
    fn_.name = take().text;
    if (auto r = arguments(); !r) return norv::err(r.error());
    // RETURNS NULL ON NULL INPUT begins with the same word but is an option, so the word after it
    // is checked and that form is left to options().
    if (peek_word("returns") && !peek_word("null", 1)) {
      ++pos_;
      if (auto r = result(); !r) return norv::err(r.error());
    }
    if (auto r = options(); !r) return norv::err(r.error());
    return finish();
  }

 private:
  // name(args), whose OUT arguments do not count, or a name alone.
  norv::Result<FunctionSignature, ScriptError> function_signature() {
    if (!name_token()) return fail("expected a function name");
    // fn_ is only scratch space here. It is reset for each signature, or the arguments of one
    // function in the list would be added to those of the next.
    fn_ = FunctionRow{};
    fn_.name = take().text;
    FunctionSignature signature{fn_.name, std::nullopt};
    // "f()" gives an empty type list, meaning no arguments, while a bare "f" leaves arg_types
    // unset and names the function by its name alone.
    if (peek_punct("(")) {
      if (auto r = arguments(); !r) return norv::err(r.error());
      signature.arg_types = fn_.arg_types;
    }
    return signature;
  }

  // Collects the words of one argument up to a comma or closing parenthesis, then reads them as an
  // optional mode, an optional name and a type. Input types go to arg_types and OUT arguments to
  // columns, where finish finds them.
  norv::Result<void, ScriptError> arguments() {
    if (!take_punct("(")) return fail("expected ( after the name of " + fn_.name);
    if (take_punct(")")) return {};
    for (;;) {
      std::vector<std::string> words;
      while (!at_end() && !peek_punct(",") && !peek_punct(")")) {
        // The default is passed over; the row does not keep it.
        if (peek_word("default") || peek_punct("=")) {
          while (!at_end() && !peek_punct(",") && !peek_punct(")")) ++pos_;
          break;
        }
        if (!name_token()) return fail("unsupported argument declaration in " + fn_.name);
        words.push_back(take().text);
      }
      bool out = false;
      if (!words.empty() && (words[0] == "in" || words[0] == "out" || words[0] == "inout" || words[0] == "variadic")) {
        out = words[0] == "out";
        words.erase(words.begin());
      }
      // With the mode removed, one word is a type and two are a name and a type: "out total int4"
      // leaves total and int4.
      if (words.empty() || words.size() > 2) return fail("unsupported argument declaration in " + fn_.name);
      auto type = type_of(words.back());
      if (!type) return norv::err(type.error());
      if (out) {
        // An unnamed OUT argument is numbered by its place among the columns, not among all
        // arguments: after one earlier column it becomes column2.
        fn_.columns.push_back({words.size() == 2 ? words[0] : "column" + std::to_string(fn_.columns.size() + 1), *type});
      } else {
        fn_.arg_types.push_back(*type);
      }
      if (take_punct(")")) return {};
      if (!take_punct(",")) return fail("expected , or ) in the arguments of " + fn_.name);
    }
  }

  norv::Result<void, ScriptError> result() {
    if (take_word("table")) {
      fn_.returns_set = true;
      // TABLE columns join the same list as OUT arguments, and result_type is left for finish to
      // derive from them. The flag exempts them from the check that OUT columns go with a record
      // result.
      table_result_ = true;
      if (!take_punct("(")) return fail("expected ( after RETURNS TABLE");
      for (;;) {
        if (!name_token()) return fail("expected a column name in RETURNS TABLE");
        std::string column = take().text;
        if (!name_token()) return fail("expected a column type in RETURNS TABLE");
        auto type = type_of(take().text);
        if (!type) return norv::err(type.error());
        fn_.columns.push_back({std::move(column), *type});
        if (take_punct(")")) return {};
        if (!take_punct(",")) return fail("expected , or ) in RETURNS TABLE");
      }
    }
    fn_.returns_set = take_word("setof");
    if (!name_token()) return fail("expected the result type of " + fn_.name);
    auto type = type_of(take().text);
    if (!type) return norv::err(type.error());
    fn_.result_type = *type;
    return {};
  }

  // Options may come in any order and the last one wins, so CALLED ON NULL INPUT after STRICT
  // clears the strict flag. The requirements on LANGUAGE and AS are therefore tested only after
  // the loop.
  norv::Result<void, ScriptError> options() {
    bool language_c = false;
    while (!at_end()) {
      if (take_word("as")) {
        if (!peek_string()) return fail("expected the module of " + fn_.name + " after AS");
        fn_.module = module_of(take().text);
        // With only a module given, the C symbol is the function's own name. AS is the only option
        // that sets the symbol, so an empty one after the loop shows that the clause was absent.
        fn_.symbol = take_punct(",") && peek_string() ? take().text : fn_.name;
      } else if (take_word("language")) {
        if (at_end()) return fail("expected a language after LANGUAGE");
        // The language may be a word or quoted text, and quoted text keeps its case, so it is
        // folded before comparing: 'C' and c both match.
        language_c = lower(take().text) == "c";
      } else if (take_word("strict")) {
        fn_.strict = true;
      } else if (take_word("returns")) {
        if (!(take_word("null") && take_word("on") && take_word("null") && take_word("input"))) {
          return fail("expected RETURNS NULL ON NULL INPUT");
        }
        fn_.strict = true;
      } else if (take_word("called")) {
        if (!(take_word("on") && take_word("null") && take_word("input"))) return fail("expected CALLED ON NULL INPUT");
        fn_.strict = false;
      } else if (take_word("security") || (take_word("external") && take_word("security"))) {
        if (take_word("definer")) {
          fn_.security_definer = true;
        } else if (!take_word("invoker")) {
          return fail("expected DEFINER or INVOKER after SECURITY");
        }
      } else if (take_word("parallel") || take_word("cost") || take_word("rows")) {
        if (at_end()) return fail("expected a value in the options of " + fn_.name);
        ++pos_;
      } else if (take_word("immutable") || take_word("stable") || take_word("volatile") || take_word("leakproof") ||
                 (take_word("not") && take_word("leakproof"))) {
      } else {
        return fail("unsupported option of " + fn_.name + ": " + describe());
      }
    }
    if (!language_c) return fail("function " + fn_.name + " must be declared LANGUAGE C");
    if (fn_.symbol.empty()) return fail("function " + fn_.name + " has no AS clause");
    return {};
  }

  // Settles type and shape from the number of columns. Two or more, such as OUT a int4, OUT b
  // text, make a Row of type record. A single one, such as TABLE(n int4), becomes a plain int4
  // result and its column entry is removed. With none, the declared type stands, and record means
  // that the script names no columns.
  norv::Result<FunctionRow, ScriptError> finish() {
    if (!table_result_ && fn_.columns.size() > 1 && fn_.result_type != kRecordOid && fn_.result_type != 0) {
      return fail("function " + fn_.name + " with OUT columns must return record");
    }
    if (fn_.columns.size() > 1) {
      fn_.shape = ResultShape::Row;
      fn_.result_type = kRecordOid;
    } else if (fn_.columns.size() == 1) {
      fn_.result_type = fn_.columns[0].type;  // a single column is its value
      fn_.columns.clear();
    } else if (fn_.result_type == kRecordOid) {
      fn_.shape = ResultShape::Record;
    } else if (fn_.result_type == 0) {
      return fail("function " + fn_.name + " has no result type");
    }
    return fn_;
  }

  // Every type in a script passes through here, so an unknown one fails the parse instead of
  // reaching the catalog.
  norv::Result<Oid, ScriptError> type_of(const std::string& name) {
    const auto type = type_by_name(name);
    if (!type) return fail("type \"" + name + "\" is not known to this host");
    return type->oid;
  }

  // "$libdir/foo" becomes foo, and a path without that prefix is kept as written.
  std::string module_of(const std::string& path) const {
    if (path == "MODULE_PATHNAME") return std::string(module_);
    constexpr std::string_view libdir = "$libdir/";
    return path.starts_with(libdir) ? path.substr(libdir.size()) : path;
  }

  std::string describe() const { return at_end() ? "end of statement" : tokens_[pos_].text; }
  bool at_end() const { return pos_ >= tokens_.size(); }
  // Needs a token to be left, so callers test with name_token, peek_string, at_end or a peek
  // first. The reference points into the token list and stays valid when the cursor moves.
  const Token& take() { return tokens_[pos_++]; }
  bool name_token() const {
    return !at_end() && (tokens_[pos_].kind == TokenKind::Word || tokens_[pos_].kind == TokenKind::Identifier);
  }
  bool peek_string() const { return !at_end() && tokens_[pos_].kind == TokenKind::String; }
  // The sum is checked against the size, so looking past the end is simply no match.
  bool peek_word(std::string_view w, size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() && tokens_[pos_ + ahead].kind == TokenKind::Word && tokens_[pos_ + ahead].text == w;
  }
  bool peek_punct(std::string_view p) const {
    return !at_end() && tokens_[pos_].kind == TokenKind::Punct && tokens_[pos_].text == p;
  }
  // The comma expression advances the cursor only after a match and then yields true.
  bool take_word(std::string_view w) { return peek_word(w) && (++pos_, true); }
  bool take_punct(std::string_view p) { return peek_punct(p) && (++pos_, true); }

  // Not a copy: the token list must outlive the parser, as must the text behind module_.
  const Tokens& tokens_;
  std::string_view module_;
  size_t pos_ = 0;
  bool table_result_ = false;
  FunctionRow fn_;
};

}  // namespace

// The whole script is tokenized before any statement is parsed, so an unterminated quote anywhere
// is reported ahead of an earlier statement's syntax error.
norv::Result<std::vector<ScriptStatement>, ScriptError> parse_sql_script(std::string_view script,
                                                                         std::string_view module) {
  auto statements = statements_of(script);
  if (!statements) return norv::err(statements.error());
  std::vector<ScriptStatement> parsed;
  for (const Tokens& tokens : *statements) {
    auto statement = Parser(tokens, module).statement();
    if (!statement) return norv::err(statement.error());
    parsed.push_back(std::move(*statement));
  }
  return parsed;
}

norv::Result<PrivilegeChange, ScriptError> parse_privilege_statement(std::string_view statement) {
  auto statements = statements_of(statement);
  if (!statements) return norv::err(statements.error());
  // A trailing semicolon is fine because it adds no list; blank text and a second statement are
  // refused.
  if (statements->size() != 1) return fail("expected one GRANT or REVOKE statement");
  // No module is passed because privilege_change never reads it.
  return Parser(statements->front(), {}).privilege_change();
}

}  // namespace hostsim::sql
