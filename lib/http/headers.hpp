#pragma once
// An ordered list of header fields whose names compare without regard to case.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// s without the spaces and tabs at either end (a header's optional white space).
std::string_view TrimSpace(std::string_view s);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value under name, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every value under name with one value.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

}  // namespace http
