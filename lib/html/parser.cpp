/*
 * Builds the node tree of one template and follows the HTML context through it, so that the
 * escaping of each output is settled before its value is known. Body reads nodes and hands nested
 * tags to If, For and Block, which call Body again for their contents. Tags whose contents may
 * vary must bring the context back together at their end. The layout, file 0, has to be parsed
 * first, because a page's top-level blocks must already be in the set.
 */
#include "html/parser.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "html/lexer.hpp"
#include "html/template.hpp"

namespace html {
namespace {

// What ended a Body call. An empty keyword means the tokens ran out, which the tag methods report
// as a missing end tag at the line of their opening tag.
struct Stop {
  std::string keyword;  // empty at the end of the file
  std::string rest;     // the tag after its keyword
  int line = 0;
};

bool IsName(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

class Parser {
 public:
  Parser(SetData& set, std::uint16_t file, std::vector<Token> tokens)
      : set_(set), file_(file), tokens_(std::move(tokens)) {}

  err::Result<void> Run() {
    if (file_ == 0) {
      Context ctx;
      auto stop = Body(ctx, set_.root, 0, {});
      if (!stop) return err::Fail(stop.error());
      if (!stop->keyword.empty()) return Fail(stop->line, "unexpected {% " + stop->keyword + " %}");
      // A lone "<" at the very end is text too.
      if (ctx.state != State::Text && ctx.state != State::TagOpen)
        return Fail(last_line_, "template ends inside " + Describe(ctx) + ", not in HTML text");
      return {};
    }
    return PageTop();
  }

 private:
  using StopResult = err::Result<Stop>;

  std::unexpected<err::Error> Fail(int line, const std::string& reason) const {
    return err::Fail(err::Code::kInvalidArgument,
                     "template: " + set_.files[file_] + ":" + std::to_string(line) + ": " + reason);
  }

  Node MakeNode(Node::Kind kind, int line) const {
    Node n;
    n.kind = kind;
    n.line = line;
    n.file = file_;
    return n;
  }

  static std::pair<std::string, std::string> SplitTag(std::string_view tag) {
    tag = Trim(tag);
    std::size_t end = 0;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end]))) ++end;
    return {std::string(tag.substr(0, end)), std::string(Trim(tag.substr(end)))};
  }

  // Parses nodes into out until one of the stop keywords (or the end); ctx
  // follows the HTML context along.
  StopResult Body(Context& ctx, std::vector<Node>& out, int depth,
                  std::initializer_list<std::string_view> stops) {
    // Each nested body is parsed with depth + 1. depth is above zero only after a tag was read, so
    // pos_ - 1 is a valid index here.
    if (depth > kMaxNesting)
      return Fail(tokens_[pos_ - 1].line, "nesting is deeper than " + std::to_string(kMaxNesting));
    while (pos_ < tokens_.size()) {
      const Token& tok = tokens_[pos_++];
      last_line_ = tok.line + static_cast<int>(std::count(tok.text.begin(), tok.text.end(), '\n'));
      switch (tok.kind) {
        case Token::Kind::Text: {
          auto next = Advance(ctx, tok.text);
          if (!next) {
            const std::string_view before = std::string_view(tok.text).substr(0, next.error().offset);
            return Fail(tok.line + static_cast<int>(std::count(before.begin(), before.end(), '\n')),
                        next.error().reason);
          }
          ctx = std::move(*next);
          Node n = MakeNode(Node::Kind::Text, tok.line);
          n.text = tok.text;
          out.push_back(std::move(n));
          break;
        }
        case Token::Kind::Output: {
          auto expr = ParseExpr(tok.text);
          if (!expr) return Fail(tok.line, expr.error().text());
          // The escaping follows from the context that the nodes before have led to, and what
          // comes after goes on from plan->after.
          auto plan = PlanOutput(ctx);
          if (!plan) return Fail(tok.line, plan.error().text());
          Node n = MakeNode(Node::Kind::Output, tok.line);
          n.expr = std::move(*expr);
          n.escaping = plan->escaping;
          ctx = std::move(plan->after);
          out.push_back(std::move(n));
          break;
        }
        case Token::Kind::Tag: {
          auto [keyword, rest] = SplitTag(tok.text);
          // The caller's stop words come first; the same words elsewhere, such as endfor inside an
          // if, fall through to the "unexpected" error below.
          for (auto s : stops)
            if (keyword == s) return Stop{keyword, rest, tok.line};
          err::Result<void> done;
          if (keyword == "if")
            done = If(ctx, out, depth, rest, tok.line);
          else if (keyword == "for")
            done = For(ctx, out, depth, rest, tok.line);
          else if (keyword == "block")
            done = Block(ctx, out, depth, rest, tok.line);
          else if (keyword.empty())
            return Fail(tok.line, "empty {% %}");
          else if (keyword == "elif" || keyword == "else" || keyword.starts_with("end"))
            return Fail(tok.line, "unexpected {% " + keyword + " %}");
          else
            return Fail(tok.line, "unknown tag \"" + keyword + "\"");
          if (!done) return err::Fail(done.error());
          break;
        }
      }
    }
    return Stop{};
  }

  // Parses the chain of if, elif and else into one node. Each branch starts from the context
  // before the tag, as at most one of them is printed, and their ends are joined into the context
  // for what follows.
  err::Result<void> If(Context& ctx, std::vector<Node>& out, int depth, const std::string& cond, int line) {
    Node n = MakeNode(Node::Kind::If, line);
    const Context start = ctx;
    std::string condition = cond;
    int cond_line = line;
    Context joined;
    bool first = true;
    const auto join = [&](const Context& end, int at) -> err::Result<void> {
      if (first) {
        joined = end, first = false;
        return {};
      }
      auto j = Join(joined, end);
      if (!j) return Fail(at, j.error().text());
      joined = std::move(*j);
      return {};
    };
    for (;;) {
      auto expr = ParseExpr(condition);
      if (!expr) return Fail(cond_line, expr.error().text());
      Branch branch{std::move(*expr), {}};
      Context c = start;
      auto stop = Body(c, branch.body, depth + 1, {"elif", "else", "endif"});
      if (!stop) return err::Fail(stop.error());
      n.branches.push_back(std::move(branch));
      if (stop->keyword.empty()) return Fail(line, "{% if %} is never closed by {% endif %}");
      if (auto j = join(c, stop->line); !j) return j;
      // cond_line moves along with the condition, so a bad elif expression is reported at the elif
      // and not at the if.
      if (stop->keyword == "elif") {
        condition = stop->rest, cond_line = stop->line;
        continue;
      }
      if (stop->keyword == "else") {
        if (!stop->rest.empty()) return Fail(stop->line, "{% else %} takes no condition; use {% elif %}");
        Context e = start;
        auto end = Body(e, n.otherwise, depth + 1, {"endif"});
        if (!end) return err::Fail(end.error());
        if (end->keyword.empty()) return Fail(line, "{% if %} is never closed by {% endif %}");
        if (auto j = join(e, end->line); !j) return j;
      } else if (auto j = join(start, stop->line); !j) {
        return j;  // no else: the condition may be false
      }
      break;
    }
    ctx = joined;
    out.push_back(std::move(n));
    return {};
  }

  err::Result<void> For(Context& ctx, std::vector<Node>& out, int depth, const std::string& clause,
                        int line) {
    // "item in a or b" splits into "item", "in" and "a or b", so the sequence may be a whole
    // expression.
    const auto [var, rest] = SplitTag(clause);
    const auto [in, seq] = SplitTag(rest);
    if (!IsName(var) || in != "in") return Fail(line, "{% for %} must read {% for name in sequence %}");
    auto expr = ParseExpr(seq);
    if (!expr) return Fail(line, expr.error().text());
    Node n = MakeNode(Node::Kind::For, line);
    n.text = var;
    n.expr = std::move(*expr);
    n.branches.push_back(Branch{});
    Context c = ctx;
    auto stop = Body(c, n.branches[0].body, depth + 1, {"else", "endfor"});
    if (!stop) return err::Fail(stop.error());
    if (stop->keyword.empty()) return Fail(line, "{% for %} is never closed by {% endfor %}");
    // The body may run many times or not at all, so its end has to equal its start. Joining the
    // two would not do, as the next round begins in the context where the last one ended.
    if (c != ctx)
      return Fail(stop->line, "the loop body ends in " + Describe(c) + " but starts in " + Describe(ctx));
    if (stop->keyword == "else") {
      // The else body starts from the same context and must return to it, as what follows the loop
      // is parsed once for both.
      Context e = ctx;
      auto end = Body(e, n.otherwise, depth + 1, {"endfor"});
      if (!end) return err::Fail(end.error());
      if (end->keyword.empty()) return Fail(line, "{% for %} is never closed by {% endfor %}");
      if (e != ctx)
        return Fail(end->line,
                    "the {% else %} of a loop ends in " + Describe(e) + " but starts in " + Describe(ctx));
    }
    out.push_back(std::move(n));
    return {};
  }

  // A block definition. In the layout it also marks where the block goes.
  err::Result<void> Block(Context& ctx, std::vector<Node>& out, int depth, const std::string& name,
                          int line) {
    if (!IsName(name)) return Fail(line, "{% block %} needs a name");
    // Recorded before the body is parsed, so a block nested in one of the same name is caught too.
    if (!defined_here_.insert(name).second) return Fail(line, "block \"" + name + "\" is defined twice");
    const auto known = set_.blocks.find(name);
    // True for a page's own blocks, which fill a place set by an earlier file. A block nested
    // inside one is placed where it stands, and may be new.
    const bool top_of_page = file_ != 0 && depth == 0;
    if (known == set_.blocks.end()) {
      if (top_of_page) return Fail(line, "block \"" + name + "\" is not in " + set_.files[0]);
    } else if (!top_of_page && known->second.start != ctx) {
      return Fail(line, "block \"" + name + "\" stands in " + Describe(ctx) + " here but in " +
                            Describe(known->second.start) + " in " + set_.files[known->second.file]);
    }
    // A block already known is parsed from its recorded start, so its outputs get the escaping
    // that its place needs.
    const Context start = known == set_.blocks.end() ? ctx : known->second.start;
    BlockDef def{start, start, {}, file_};
    Context c = start;
    auto stop = Body(c, def.body, depth + 1, {"endblock"});
    if (!stop) return err::Fail(stop.error());
    if (stop->keyword.empty())
      return Fail(line, "{% block " + name + " %} is never closed by {% endblock %}");
    if (!stop->rest.empty() && stop->rest != name)
      return Fail(stop->line, "{% endblock " + stop->rest + " %} closes block \"" + name + "\"");
    // What follows the block was parsed for every body it may have: the
    // default, an empty one and the pages' ones must all meet there.
    const Context expected = known == set_.blocks.end() ? start : known->second.end;
    // For a first definition the end is joined with the start, since an empty body ends where it
    // begins. A later one must leave the recorded end unchanged. Blocks nested in this body may
    // have been added meanwhile, but adding to a std::map keeps known valid.
    auto end = Join(expected, c);
    if (!end || (known != set_.blocks.end() && *end != expected))
      return Fail(stop->line,
                  "block \"" + name + "\" ends in " + Describe(c) + " but must end in " + Describe(expected));
    def.end = *end;
    // The definition parsed last replaces earlier ones, so a page's body takes over from the
    // layout's default.
    set_.blocks[name] = std::move(def);
    if (!top_of_page) {
      // Only a block placed here adds a node and moves the context on. The node carries just the
      // name, while the body stays in set_.blocks.
      ctx = *end;
      Node n = MakeNode(Node::Kind::Block, line);
      n.text = name;
      out.push_back(std::move(n));
    }
    return {};
  }

  // A page template: blocks, with only ignored text between them.
  err::Result<void> PageTop() {
    while (pos_ < tokens_.size()) {
      const Token& tok = tokens_[pos_++];
      if (tok.kind == Token::Kind::Text) continue;
      if (tok.kind == Token::Kind::Output)
        return Fail(tok.line, "output outside a {% block %} in a page template");
      auto [keyword, rest] = SplitTag(tok.text);
      if (keyword != "block")
        return Fail(tok.line, "only {% block %} may stand at the top of a page template");
      // Block takes a context and a node list, but for a top-level page block it uses neither.
      Context unused;
      std::vector<Node> none;
      if (auto done = Block(unused, none, 0, rest, tok.line); !done) return done;
    }
    return {};
  }

  // Filled in while parsing, so after a failure it holds whatever was parsed before the error.
  SetData& set_;
  std::uint16_t file_;
  std::vector<Token> tokens_;
  // Next token to read, one position for all nesting levels: when an inner Body returns, the outer
  // one goes on after the closing tag.
  std::size_t pos_ = 0;
  int last_line_ = 1;
  // Names for one file only, as each file gets its own Parser; a page may therefore redefine a
  // block of the layout.
  std::set<std::string, std::less<>> defined_here_;
};

}  // namespace

err::Result<void> ParseTemplate(SetData& set, std::uint16_t file, std::string_view source) {
  auto tokens = Lex(source);
  if (!tokens)
    return err::Fail(err::Code::kInvalidArgument, "template: " + set.files[file] + ":" +
                                                      std::to_string(tokens.error().line) + ": " +
                                                      tokens.error().reason);
  return Parser(set, file, std::move(*tokens)).Run();
}

}  // namespace html
