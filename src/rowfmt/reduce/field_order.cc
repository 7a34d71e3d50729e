/*
 * Numbers a merged map's fields by a merge of the inputs' own orders. Each input becomes a stack
 * with its lowest order index on top; the top that was created earliest gets the next number,
 * until the stacks are empty. A field can wait beneath one created later in the same input, which
 * is how the order within an input wins over creation time.
 */
#include "rowfmt/reduce/field_order.h"

#include <algorithm>
#include <tuple>

#include "rowfmt/diagnostics.h"

namespace vorn::fs {
namespace {

using Element = DocInfo::Element;

// The input's elements with the first at the back. Of several with one order index, only the one
// recorded last has a place.
std::vector<Element> StackOf(const DocInfo& input) {
  // Reading backwards puts the element recorded last ahead of its equals; the stable sort keeps it
  // there, and unique keeps the first of a run. Orders 3, 1, 3 leave the second 3, then 1.
  std::vector<Element> stack(input.elements.rbegin(), input.elements.rend());
  std::stable_sort(stack.begin(), stack.end(),
                   [](const Element& a, const Element& b) { return a.fieldOrder > b.fieldOrder; });
  stack.erase(std::ranges::unique(stack, {}, &Element::fieldOrder).begin(), stack.end());
  return stack;
}

bool OffersEarlier(const std::vector<Element>& a, const std::vector<Element>& b) {
  // An empty stack ranks behind one with elements, so the minimum is empty only when nothing is
  // left anywhere.
  if (a.empty() || b.empty()) return !a.empty();
  return std::tie(a.back().create_time, a.back().fieldOrder) <
         std::tie(b.back().create_time, b.back().fieldOrder);
}

void PrintInputs(std::span<const DocInfo> inputs) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::vector<Element>& elements = inputs[i].elements;
    PrintDiagnostic("docinfo[%d] numelems %u\n", i, elements.size());
    for (size_t j = 0; j < elements.size(); ++j) {
      PrintDiagnostic("elem[%d], index %u, fieldOrder %u\n", j, elements[j].index,
                      elements[j].fieldOrder);
    }
  }
}

}  // namespace

void DocInfo::ToString(BoundedText& out) const {
  if (!out.HasRoomForItem()) return;
  out.Add("maxNumElems:%d, numElems:%u", maxNumElems, elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    out.Add("\n\telem[%d], index %u, fieldOrder %u\n", i, elements[i].index,
            elements[i].fieldOrder);
  }
}

void UpdateAndMergeOrderOfField(Document& merged, std::span<const DocInfo> inputs) {
  if (printJsonDocs) PrintInputs(inputs);
  std::vector<std::vector<Element>> stacks(inputs.size());
  std::ranges::transform(inputs, stacks.begin(), StackOf);

  uint32_t next_order = 0;
  for (;;) {
    const auto earliest = std::ranges::min_element(stacks, OffersEarlier);
    if (earliest == stacks.end() || earliest->empty()) break;
    merged.fields()[earliest->back().index]->order_index = next_order++;
    earliest->pop_back();
  }
  // Elements that StackOf dropped as duplicates are still unassigned too, and get their numbers
  // here.
  for (DocKeyValue* field : merged.fields().live()) {
    if (field->order_index == kUnassignedOrder) field->order_index = next_order++;
  }
}

}  // namespace vorn::fs
