#pragma once
#include <memory>
#include <string>

class CJSonObject;

// A codec's parameter sets as the phone sends them (base64 texts).
class ParametersSet {
 public:
  virtual ~ParametersSet() = default;

  // One readable line.
  virtual std::string toString() const = 0;
  // Whether every parameter-set text is non-empty.
  virtual bool isValid() const = 0;
  // The sets as a new document.
  virtual std::unique_ptr<CJSonObject> toJson() const = 0;

 protected:
  ParametersSet() = default;
  ParametersSet(const ParametersSet&) = default;
  ParametersSet& operator=(const ParametersSet&) = default;
};
