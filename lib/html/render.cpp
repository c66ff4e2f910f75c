#include "html/render.hpp"

#include <exception>

#include "html/template.hpp"

namespace html {
namespace {

// Block bodies may invoke other blocks; the chain is finite, but a bound
// keeps the stack safe whatever the set looks like.
constexpr int kMaxBlockDepth = 256;

class Renderer {
 public:
  Renderer(const SetData& set, const Value& data, std::string& out) : set_(set), data_(data), out_(out) {}

  err::Result<void> Run(const std::vector<Node>& nodes, int depth) {
    for (const Node& n : nodes) {
      if (++steps_ > kMaxSteps)
        return Fail(n, "execution takes more than " + std::to_string(kMaxSteps) + " steps");
      switch (n.kind) {
        case Node::Kind::Text:
          out_ += n.text;
          break;
        case Node::Kind::Output:
          EscapeValue(n.escaping, *Evaluate(n.expr, data_, scopes_), out_);
          break;
        case Node::Kind::If: {
          const std::vector<Node>* chosen = &n.otherwise;
          for (const Branch& b : n.branches) {
            if (Truthy(*Evaluate(b.condition, data_, scopes_))) {
              chosen = &b.body;
              break;
            }
          }
          if (auto e = Run(*chosen, depth + 1); !e) return e;
          break;
        }
        case Node::Kind::For: {
          const Value& seq = *Evaluate(n.expr, data_, scopes_);
          if (!seq.is_array() || seq.empty()) {
            if (auto e = Run(n.otherwise, depth + 1); !e) return e;
            break;
          }
          for (const Value& item : seq) {
            if (++steps_ > kMaxSteps)
              return Fail(n, "execution takes more than " + std::to_string(kMaxSteps) + " steps");
            scopes_.emplace_back(n.text, &item);
            auto e = Run(n.branches[0].body, depth + 1);
            scopes_.pop_back();
            if (!e) return e;
          }
          break;
        }
        case Node::Kind::Block: {
          if (depth > kMaxBlockDepth) return Fail(n, "blocks are nested too deeply");
          const auto it = set_.blocks.find(n.text);
          if (it == set_.blocks.end()) break;
          if (auto e = Run(it->second.body, depth + 1); !e) return e;
          break;
        }
      }
      if (out_.size() > kMaxOutputBytes)
        return Fail(n, "output is larger than " + std::to_string(kMaxOutputBytes) + " bytes");
    }
    return {};
  }

 private:
  // A limit the template and its data break; running them again fails again.
  std::unexpected<err::Error> Fail(const Node& n, const std::string& reason) const {
    return err::Fail(err::Code::kInvalidArgument,
                     "template: " + set_.files[n.file] + ":" + std::to_string(n.line) + ": " + reason);
  }

  const SetData& set_;
  const Value& data_;
  std::string& out_;
  Scopes scopes_;
  std::size_t steps_ = 0;
};

// Room for a whole page at once: a page grown from nothing was copied eight
// or nine times on its way to its size.
constexpr std::size_t kExpectedPageBytes = 8192;

}  // namespace

err::Result<std::string> Render(const SetData& set, const Value& data) {
  std::string out;
  out.reserve(kExpectedPageBytes);
  try {
    if (auto e = Renderer(set, data, out).Run(set.root, 0); !e) return err::Fail(e.error());
  } catch (const std::exception& ex) {  // allocation failure or a JSON library error
    return err::Fail(err::Code::kInternal, "template: " + set.files[0] + ": execution failed: " + ex.what());
  }
  return out;
}

}  // namespace html
