#pragma once
// Start-up's answer to a failure it cannot serve through: the error's text
// in the log, and the process ends.
#include "error/error.hpp"
#include "log/log.hpp"

namespace web {

template <class T>
T OrExit(err::Result<T> made) {
  if (!made) logging::Fatal(made.error().text());
  return std::move(*made);
}
inline void OrExit(err::Result<void> made) {
  if (!made) logging::Fatal(made.error().text());
}

}  // namespace web
