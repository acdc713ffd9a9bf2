/*
 * Describes a request as a tree of constant tables: each shape lists its scalar keys and its list
 * keys, and a list key points to the shape of its elements. Items lead to files; matches hold
 * scalars only.
 */
#include "galleryscout/request_keys.h"

namespace galleryscout {
namespace {

constexpr const char* fileScalars[] = {fileKey::name, fileKey::sha256};
const ObjectShape fileShape{fileScalars, {}};

constexpr const char* itemScalars[] = {itemKey::id};
const ListKey itemLists[] = {{itemKey::files, &fileShape}};
const ObjectShape itemShape{itemScalars, itemLists};

constexpr const char* matchScalars[] = {matchKey::asset, matchKey::modification};
const ObjectShape matchShape{matchScalars, {}};

constexpr const char* requestScalars[] = {
    requestKey::command, requestKey::query,      requestKey::favorite, requestKey::year,
    requestKey::offset,  requestKey::generation, requestKey::id,       requestKey::title};
// These entries keep addresses, so the inner shapes must outlive requestShape.
const ListKey requestLists[] = {{requestKey::items, &itemShape},
                                {requestKey::matches, &matchShape}};

}  // namespace

const ObjectShape requestShape{requestScalars, requestLists};

}  // namespace galleryscout
