/*
 * Turns a filter tree into nested protobuf messages, working from the root down. getFilterMsg asks
 * the node's Encode for its state and wraps that together with the type id. A call's Encode hands
 * the work to its filter type entry, while an inner node's Encode first pulls in its children
 * through TakeInnerMessage, which calls getFilterMsg on each child in turn. A failure in a child
 * therefore travels up as null or false, and no node above it caches a message. The comparator
 * makers at the end stand apart from the tree and encode one value each.
 */
#include "table/filter/filter.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "base/trace.h"
#include "proto/dbfilters.pb.h"
#include "table/filter/filter_types.h"

namespace vorn::fs {
namespace {

// A call's filter: its table entry builds the message from the arguments.
class CallFilter final : public VornCFilter {
 public:
  // The filter keeps a reference to the entry and a view of its name, so the entry must outlive
  // it.
  explicit CallFilter(const FilterType& type) : VornCFilter(type.name, type.typeId), type_(type) {}

 private:
  bool Encode(std::string* state) override { return type_.build(*this, state); }

  const FilterType& type_;
};

uint32_t DepthAbove(const VornCFilter& child) { return child.depth() + 1; }

// Children at depths 0 and 2 give 3; an empty list gives 1.
uint32_t DepthAbove(const std::vector<std::unique_ptr<VornCFilter>>& children) {
  uint32_t deepest = 0;
  for (const auto& child : children) deepest = std::max(deepest, child->depth());
  return deepest + 1;
}

}  // namespace

std::string TypeIdText(uint32_t typeId) {
  // Room for eight digits and the terminating null; the padding turns 0x1a into 0000001a.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", typeId);
  return text;
}

VornCFilter::VornCFilter(std::string_view name, uint32_t typeId, uint32_t depth)
    : name_(name), typeId_(typeId), depth_(depth) {}

VornCFilter::~VornCFilter() = default;

std::unique_ptr<VornCFilter> VornCFilter::createFilter(uint32_t typeId) {
  const FilterType* type = FindFilterType(typeId);
  if (type == nullptr) return nullptr;
  return std::make_unique<CallFilter>(*type);
}

std::unique_ptr<VornCFilter> VornCFilter::createConstantFilter(Constant kind) {
  return std::make_unique<CallFilter>(ConstantFilterType(kind));
}

FilterMsg* VornCFilter::getFilterMsg() {
  // A cached message is returned as it stands, so an argument added after the build takes effect
  // only once releaseFilterMsg has run.
  if (filterMsg_ != nullptr) return filterMsg_.get();
  std::string state;
  if (!Encode(&state)) return nullptr;
  return serializeProtoBuf(std::move(state));
}

void VornCFilter::releaseFilterMsg() { filterMsg_.reset(); }

FilterMsg* VornCFilter::serializeProtoBuf(std::string state) {
  filterMsg_ = std::make_unique<FilterMsg>();
  filterMsg_->set_id(TypeIdText(typeId_));
  filterMsg_->set_serializedstate(std::move(state));
  return filterMsg_.get();
}

bool VornCFilter::TakeInnerMessage(VornCFilter& child, FilterMsg* into) {
  FilterMsg* message = child.getFilterMsg();
  if (message == nullptr) {
    VORN_ERROR(LibTableApi, "ERROR:Could not retrieve the inner filter message");
    return false;
  }
  *into = std::move(*message);
  // The move may leave the child's message emptied while filterMsg_ still points at it, and
  // getFilterMsg would then return it as built. Dropping it makes the child encode itself anew
  // when the parent is next built.
  child.releaseFilterMsg();
  return true;
}

void VornCFilter::print() const {
  PrintFormatted(stdout, "Filter: name=%s:%d, numArgs=%d, len=%d\n",
                 {name_, name_.size(), args_.size(), filterLen_});
}

// The base is initialised before the members, so DepthAbove reads the children while the parameter
// still owns them.
FilterList::FilterList(uint32_t op, std::vector<std::unique_ptr<VornCFilter>> filters)
    : VornCFilter("FilterList", kFilterListTypeId, DepthAbove(filters)),
      op_(op),
      filters_(std::move(filters)) {}

bool FilterList::Encode(std::string* state) {
  FilterListProto message;
  // Any op other than kAnd is sent as MUST_PASS_ONE.
  message.set_operator_(op_ == kAnd ? FilterListProto::MUST_PASS_ALL
                                    : FilterListProto::MUST_PASS_ONE);
  // The first child that fails ends the loop. Those before it have already given up their messages
  // and are encoded again on the next attempt.
  for (const auto& child : filters_) {
    if (!TakeInnerMessage(*child, message.add_filters())) return false;
  }
  return message.SerializeToString(state);
}

WrapperFilter::WrapperFilter(std::string_view name, uint32_t typeId,
                             std::unique_ptr<VornCFilter> filter)
    : VornCFilter(name, typeId, DepthAbove(*filter)), filter_(std::move(filter)) {}

template <typename Message>
bool WrapperFilter::EncodeAround(std::string* state) {
  Message message;
  // The child must come first: its message has to be in place before the outer one is serialized,
  // and a failed child skips that step.
  return TakeInnerMessage(*filter_, message.mutable_filter()) && message.SerializeToString(state);
}

SkipFilter::SkipFilter(std::unique_ptr<VornCFilter> filter)
    : WrapperFilter("SkipFilter", kSkipFilterTypeId, std::move(filter)) {}

bool SkipFilter::Encode(std::string* state) { return EncodeAround<SkipFilterProto>(state); }

WhileFilter::WhileFilter(std::unique_ptr<VornCFilter> filter)
    : WrapperFilter("WhileMatchFiter", kWhileFilterTypeId, std::move(filter)) {}

bool WhileFilter::Encode(std::string* state) { return EncodeAround<WhileMatchFilterProto>(state); }

// ---- Comparators
// ---------------------------------------------------------------------------------

namespace {

// The setter is a parameter because the messages name their value field differently. The value is
// copied, so the comparator holds no view of the argument text.
template <typename Message, typename Set>
Comparator MakeComparator(uint32_t typeId, std::string_view value, Set set) {
  Message message;
  set(message, std::string(value));
  return {.typeId = typeId, .serialized = message.SerializeAsString()};
}

}  // namespace

Comparator BinaryComparator(std::string_view value) {
  return MakeComparator<BinaryComparatorProto>(
      kBinaryComparatorTypeId, value,
      [](auto& m, std::string v) { m.set_comparable(std::move(v)); });
}

Comparator BinaryPrefixComparator(std::string_view value) {
  return MakeComparator<BinaryPrefixComparatorProto>(
      kBinaryPrefixComparatorTypeId, value,
      [](auto& m, std::string v) { m.set_comparable(std::move(v)); });
}

Comparator RegexStringComparator(std::string_view value) {
  return MakeComparator<RegexStringComparatorProto>(
      kRegexStringComparatorTypeId, value,
      [](auto& m, std::string v) { m.set_pattern(std::move(v)); });
}

Comparator SubstringComparator(std::string_view value) {
  return MakeComparator<SubstringComparatorProto>(
      kSubstringComparatorTypeId, value,
      [](auto& m, std::string v) { m.set_substr(std::move(v)); });
}

}  // namespace vorn::fs
