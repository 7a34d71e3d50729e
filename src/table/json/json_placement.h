#pragma once

#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/field_path.h"
#include "rowfmt/doc/time_descriptor.h"

// How the shares of a JSON row's column families become one document again: each non-default
// family's value is placed at its family's path, and the times that its share left to its parent
// are settled. Everything lives in the caller's arena.

namespace vorn::fs {

class Arena;
class CfIdPathMap;
class Document;
struct DocKeyValue;
struct PerCFRowCol;

// The document of the shares, which the caller has checked: each has bytes, and a path in
// `paths`. A share that does not parse gives its code, after a line on standard output.
Result<Document*> MergeFamilyShares(Arena& arena, const CfIdPathMap& paths,
                                    std::span<const PerCFRowCol> shares, uint64_t refTime);

// Places `field` at the rest of `path` inside `document`, making the maps and arrays on the way.
// A deleted field on the way blocks the placement, which is no failure. `isNew`: `field` was made
// for a family that stored nothing, and takes the enclosing times of a deletion.
Status appendCFKV(Arena& arena, bool isNew, Document* document, JsonFieldNameParser& path,
                  DocKeyValue* field);

// The child named by the path's next component: a field name, or in an array an element number.
// Null when there is none or the component does not parse, and then `*position` is
// kComponentUnreadable.
inline constexpr int kComponentUnreadable = -2;
DocKeyValue* getChildKV(Document* document, JsonFieldNameParser& path, int* position,
                        PathComponent* component);

// Every stamp of the document that is the placeholder {1, 0} becomes `reference`, at every depth;
// nothing when the reference's time is at most 1.
void fixReferenceTime(Document* document, const TimeAndUniq& reference);

// Carries the update time of the field at `path` up to the root: each level takes the newer of its
// own and the one below. The root's update time, or none when the path holds nothing.
const TimeAndUniq* fixUpdateTime(Document* document, std::string_view path);

}  // namespace vorn::fs
