#include "config/core_site.h"

#include <tinyxml2.h>

#include "base/files.h"
#include "base/strings.h"

namespace vorn::fs {
namespace {

using tinyxml2::XMLElement;

// Nothing when there is no such child; an element without text gives the empty string.
std::optional<std::string> ChildText(const XMLElement& element, const char* name) {
  const XMLElement* child = element.FirstChildElement(name);
  if (child == nullptr) return std::nullopt;
  return std::string(Trim(ViewOf(child->GetText())));
}

}  // namespace

bool Property::Is(std::string_view key) const { return EqualsIgnoreCase(name, key); }

bool Property::ValueIs(std::string_view text) const {
  return value && EqualsIgnoreCase(*value, text);
}

int64_t Property::Number() const { return ParseLeadingNumber(value.value_or("")).value_or(0); }

std::vector<Property> ReadCoreSite(const std::string& path) {
  const Result<std::string> text = ReadWholeFile(path);
  tinyxml2::XMLDocument document;
  if (!text.ok() || document.Parse(text->data(), text->size()) != tinyxml2::XML_SUCCESS ||
      document.RootElement() == nullptr) {
    return {};
  }

  std::vector<Property> properties;
  for (const XMLElement* element = document.RootElement()->FirstChildElement(); element != nullptr;
       element = element->NextSiblingElement()) {
    const std::string name = ChildText(*element, "name").value_or("");
    if (!name.empty()) properties.push_back({name, ChildText(*element, "value")});
  }
  return properties;
}

}  // namespace vorn::fs
