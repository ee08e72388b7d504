// Top-down splay tree (Sleator and Tarjan) with a depth-first visitor. Nodes live in one arena
// and link by index, so that neither clearing nor walking a degenerate tree can recurse deeply.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace trevik::tree {

using node_id = std::int32_t;
inline constexpr node_id no_node = -1;

template <class T, class Less = std::less<T>, class Equal = std::equal_to<T>> class splay_tree {
public:
    struct node {
        node_id left = no_node;
        node_id right = no_node;
        T value;
    };

    splay_tree() = default;
    virtual ~splay_tree() = default;
    splay_tree(const splay_tree&) = default;
    splay_tree& operator=(const splay_tree&) = default;
    splay_tree(splay_tree&&) noexcept = default;
    splay_tree& operator=(splay_tree&&) noexcept = default;

    node_id root = no_node;
    std::int32_t count = 0;
    std::vector<node> nodes; // arena; count == nodes.size()

    node& at(node_id id) { return nodes[static_cast<std::size_t>(id)]; }
    const node& at(node_id id) const { return nodes[static_cast<std::size_t>(id)]; }
    bool empty() const { return root == no_node; }
};

// Visitor of traverse_tree: visit() sees a span, then go_left()/go_right() say which subtrees
// of that node are worth exploring.
template <class T> class traversaler {
public:
    virtual ~traversaler() = default;
    virtual void visit(const T&) {}
    virtual bool go_left() { return false; }
    virtual bool go_right() { return false; }
};

// Splays the node nearest to key to the top of the subtree at root and returns the new root.
template <class T, class Less, class Equal>
node_id splay(splay_tree<T, Less, Equal>& tree, node_id root, const T& key) {
    if (root == no_node) {
        return root;
    }
    const Less less;
    node_id left_root = no_node, left_max = no_node;   // nodes smaller than key
    node_id right_root = no_node, right_min = no_node; // nodes larger than key
    node_id cur = root;
    for (;;) {
        if (less(key, tree.at(cur).value)) {
            node_id child = tree.at(cur).left;
            if (child == no_node) {
                break;
            }
            if (less(key, tree.at(child).value)) {
                tree.at(cur).left = tree.at(child).right; // rotate right
                tree.at(child).right = cur;
                cur = child;
                if (tree.at(cur).left == no_node) {
                    break;
                }
            }
            if (right_root == no_node) {
                right_root = cur;
            } else {
                tree.at(right_min).left = cur;
            }
            right_min = cur;
            cur = tree.at(cur).left;
        } else if (less(tree.at(cur).value, key)) {
            node_id child = tree.at(cur).right;
            if (child == no_node) {
                break;
            }
            if (less(tree.at(child).value, key)) {
                tree.at(cur).right = tree.at(child).left; // rotate left
                tree.at(child).left = cur;
                cur = child;
                if (tree.at(cur).right == no_node) {
                    break;
                }
            }
            if (left_root == no_node) {
                left_root = cur;
            } else {
                tree.at(left_max).right = cur;
            }
            left_max = cur;
            cur = tree.at(cur).right;
        } else {
            break;
        }
    }
    if (left_root != no_node) {
        tree.at(left_max).right = tree.at(cur).left;
        tree.at(cur).left = left_root;
    }
    if (right_root != no_node) {
        tree.at(right_min).left = tree.at(cur).right;
        tree.at(cur).right = right_root;
    }
    return cur;
}

// Inserts a copy of value and returns the new root, which the caller stores as tree.root. A span
// equal to one already held is dropped and the earlier one stays.
template <class T, class Less, class Equal>
node_id splay_insert(const T& value, splay_tree<T, Less, Equal>& tree) {
    if (tree.root == no_node) {
        tree.nodes.push_back({no_node, no_node, value});
        tree.count = 1;
        return static_cast<node_id>(tree.nodes.size() - 1);
    }
    const Less less;
    const Equal equal;
    const node_id root = splay(tree, tree.root, value);
    if (equal(value, tree.at(root).value)) {
        return root;
    }
    const auto id = static_cast<node_id>(tree.nodes.size());
    if (less(value, tree.at(root).value)) {
        tree.nodes.push_back({tree.at(root).left, root, value});
        tree.at(root).left = no_node;
    } else {
        tree.nodes.push_back({root, tree.at(root).right, value});
        tree.at(root).right = no_node;
    }
    ++tree.count;
    return id;
}

template <class T, class Less, class Equal> void splay_clear(splay_tree<T, Less, Equal>& tree) {
    tree.root = no_node;
    tree.count = 0;
    tree.nodes.clear();
    tree.nodes.shrink_to_fit();
}

// Depth first from the root: a node, then its right subtree, then its left subtree, each
// subtree entered only when the visitor asks for it after seeing the node.
template <class T, class Less, class Equal>
void traverse_tree(const splay_tree<T, Less, Equal>& tree, traversaler<T>& visitor) {
    std::vector<node_id> stack;
    stack.push_back(tree.root);
    while (!stack.empty()) {
        const node_id id = stack.back();
        stack.pop_back();
        if (id == no_node) {
            continue;
        }
        const auto& n = tree.at(id);
        visitor.visit(n.value);
        if (visitor.go_left()) {
            stack.push_back(n.left);
        }
        if (visitor.go_right()) {
            stack.push_back(n.right);
        }
    }
}

} // namespace trevik::tree
