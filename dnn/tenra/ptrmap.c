/*
 * ptrmap.c - ksxtenraPtrMap, an ordered map from one address to another.
 *
 * A red-black tree whose header doubles as the nil sentinel: every link that leads
 * nowhere points at the header. The header is only ever compared against, never
 * written through a node pointer, since its fields after the colour are not a node's.
 */
#include "alloc.h"
#include "tensor_internal.h"

#include <stdlib.h>

/* Keeps address-to-address entries in a balanced binary tree ordered by the integer value of the
   key. Init must run first, because an empty tree is one whose root is the header's own address,
   not NULL. Insert walks down to a free slot, links a red node there and hands it to InsertFixup,
   which recolours and rotates until no red node has a red parent. Find follows the same
   comparisons, and Clear frees the nodes from the leaves up. Links hold the header's address, so a
   plain struct copy of a map does not work as a map. */
static ksxtenraPtrMapNode *Nil(const ksxtenraPtrMap *map)
{
    return (ksxtenraPtrMapNode *)map;
}

static int IsRed(const ksxtenraPtrMap *map, const ksxtenraPtrMapNode *node)
{
    return node != Nil(map) && node->colour == KSXTENRA_PTRMAP_RED;
}

void ksxtenraPtrMapInit(ksxtenraPtrMap *map)
{
    if (map == NULL)
        return;
    map->parent = map->left = map->right = Nil(map);
    map->colour = KSXTENRA_PTRMAP_BLACK;
    map->root = Nil(map);
    map->count = 0;
}

/* Returns the address of the stored value, so a missing key (NULL) differs from a key stored with
   a NULL value. Rotations relink nodes without moving them, so the address stays good across later
   inserts. */
void **ksxtenraPtrMapFind(const ksxtenraPtrMap *map, const void *key)
{
    if (map == NULL)
        return NULL;
    uintptr_t wanted = (uintptr_t)key;
    ksxtenraPtrMapNode *node = map->root;
    while (node != Nil(map)) {
        uintptr_t here = (uintptr_t)node->key;
        if (wanted == here)
            return &node->value;
        node = wanted < here ? node->left : node->right;
    }
    return NULL;
}

/* Puts child where node was under node's parent (or as the root). */
static void ReplaceChild(ksxtenraPtrMap *map, ksxtenraPtrMapNode *node, ksxtenraPtrMapNode *child)
{
    ksxtenraPtrMapNode *parent = node->parent;
    if (parent == Nil(map))
        map->root = child;
    else if (parent->left == node)
        parent->left = child;
    else
        parent->right = child;
    child->parent = parent;
}

/* Needs a real right child: pivot is written through. Key order holds because pivot's left subtree
   lies between node and pivot. */
static void RotateLeft(ksxtenraPtrMap *map, ksxtenraPtrMapNode *node)
{
    ksxtenraPtrMapNode *pivot = node->right;
    node->right = pivot->left;
    if (pivot->left != Nil(map))
        pivot->left->parent = node;
    ReplaceChild(map, node, pivot);
    pivot->left = node;
    node->parent = pivot;
}

static void RotateRight(ksxtenraPtrMap *map, ksxtenraPtrMapNode *node)
{
    ksxtenraPtrMapNode *pivot = node->left;
    node->left = pivot->right;
    if (pivot->right != Nil(map))
        pivot->right->parent = node;
    ReplaceChild(map, node, pivot);
    pivot->right = node;
    node->parent = pivot;
}

/* Restores the red-black properties after node was inserted red. */
static void InsertFixup(ksxtenraPtrMap *map, ksxtenraPtrMapNode *node)
{
    while (IsRed(map, node->parent)) {
        ksxtenraPtrMapNode *parent = node->parent;
        ksxtenraPtrMapNode *grand = parent->parent; /* a red parent is never the root */
        int parentIsLeft = grand->left == parent;
        ksxtenraPtrMapNode *uncle = parentIsLeft ? grand->right : grand->left;
        /* A red uncle lets both siblings turn black without changing black counts, but grand may
           now clash with its own parent, so the check moves up two levels. */
        if (IsRed(map, uncle)) {
            parent->colour = KSXTENRA_PTRMAP_BLACK;
            uncle->colour = KSXTENRA_PTRMAP_BLACK;
            grand->colour = KSXTENRA_PTRMAP_RED;
            node = grand;
            continue;
        }
        if (parentIsLeft) {
            if (node == parent->right) {
                /* Straightens an inner grandchild first. Inserting 30, 10, 20 turns 10 under 20
                   here, then the rotation about 30 leaves 20 on top. */
                RotateLeft(map, parent);
                node = parent;
                parent = node->parent;
            }
            parent->colour = KSXTENRA_PTRMAP_BLACK;
            grand->colour = KSXTENRA_PTRMAP_RED;
            RotateRight(map, grand);
        } else {
            if (node == parent->left) {
                RotateRight(map, parent);
                node = parent;
                parent = node->parent;
            }
            parent->colour = KSXTENRA_PTRMAP_BLACK;
            grand->colour = KSXTENRA_PTRMAP_RED;
            RotateLeft(map, grand);
        }
    }
    /* Recolouring can leave the root red: adding 40 to 20 with red children 10 and 30 does so. */
    map->root->colour = KSXTENRA_PTRMAP_BLACK;
}

/* Returns 1 only for a new entry. A duplicate key gives 0 and keeps its old value, and a failed
   allocation gives 0 with the tree unchanged. */
int ksxtenraPtrMapInsert(ksxtenraPtrMap *map, const void *key, void *value)
{
    if (map == NULL)
        return 0;
    uintptr_t wanted = (uintptr_t)key;
    ksxtenraPtrMapNode *parent = Nil(map);
    ksxtenraPtrMapNode **link = &map->root;
    while (*link != Nil(map)) {
        parent = *link;
        uintptr_t here = (uintptr_t)parent->key;
        if (wanted == here)
            return 0;
        link = wanted < here ? &parent->left : &parent->right;
    }

    ksxtenraPtrMapNode *node = ksxtenraCalloc(1, sizeof *node);
    if (node == NULL)
        return 0;
    node->parent = parent;
    /* Zeroed links would not count as nil, so both must point at the header. */
    node->left = node->right = Nil(map);
    node->colour = KSXTENRA_PTRMAP_RED;
    node->key = key;
    node->value = value;
    *link = node;
    map->count++;
    InsertFixup(map, node);
    return 1;
}

/* Both children are visited before free, since their links live in the node. Balance keeps the
   recursion depth logarithmic in the count. */
static void FreeSubtree(ksxtenraPtrMap *map, ksxtenraPtrMapNode *node)
{
    if (node == Nil(map))
        return;
    FreeSubtree(map, node->left);
    FreeSubtree(map, node->right);
    free(node);
}

void ksxtenraPtrMapClear(ksxtenraPtrMap *map)
{
    if (map == NULL)
        return;
    FreeSubtree(map, map->root);
}
