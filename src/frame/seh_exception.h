// SPDX-License-Identifier: Apache-2.0
// Processor faults as C++ exceptions: the base class carries the platform's
// exception code and the faulting address, and one subclass per kind of fault
// names it. The texts are the library's own, spelling included.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/platform.h"

namespace tervane {

class CSEHException : public std::exception {
 public:
  explicit CSEHException(const platform::FaultRecord& record)
      : m_pAddress(record.address), m_dwCode(record.code) {}
  const char* what() const noexcept override { return "exception"; }
  virtual uint32_t GetCode() const { return m_dwCode; }

  void* m_pAddress;
  uint32_t m_dwCode;
};

class access_violation : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "access violation"; }
};

class noncontinuable_exception : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "noncontinuable exception"; }
};

class array_bounds_exceeded : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "array bounds exceeded"; }
};

class flt_denormal_operand : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "float denormal operand"; }
};

class divide_by_zero : public CSEHException {
 public:
  using CSEHException::CSEHException;
  // Spelled as hosts have always read it and may match on it: not a typo to fix.
  const char* what() const noexcept override { return "devide by zero"; }
};

class flt_inexact_result : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "float inexact result"; }
};

class overflow : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "overflow"; }
};

class flt_stack_check : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "stack check"; }
};

class flt_underflow : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "float underflow"; }
};

class priv_instruction : public CSEHException {
 public:
  using CSEHException::CSEHException;
  const char* what() const noexcept override { return "priv. instruction"; }
};

}  // namespace tervane
