#pragma once
// The parsed form of a template set.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "html/context.hpp"
#include "html/escape.hpp"
#include "html/expr.hpp"

namespace html {

struct Node;

struct Branch {
  Expr condition;  // unused for else bodies
  std::vector<Node> body;
};

struct Node {
  enum class Kind { Text, Output, If, For, Block };
  Kind kind = Kind::Text;
  int line = 0;
  std::uint16_t file = 0;        // index into SetData::files
  std::string text;              // Text: the literal; For: the loop variable; Block: its name
  Expr expr;                     // Output: the value; For: the sequence
  Escaping escaping;             // Output
  std::vector<Branch> branches;  // If: one per if/elif; For: the body
  std::vector<Node> otherwise;   // If and For: the else body
};

struct BlockDef {
  Context start;  // the context where the layout places the block
  Context end;    // the context after it, whichever body it has
  std::vector<Node> body;
  std::uint16_t file = 0;  // file whose definition is in force
};

struct SetData {
  std::vector<std::string> files;  // template names, the layout first
  std::vector<Node> root;          // the layout
  std::map<std::string, BlockDef, std::less<>> blocks;
};

}  // namespace html
