#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quillora {

// The modifiers held with a hot key, as a bit set. The bits are the stored form of
// "settings.hotkeys" (command 1, option 2, control 4, shift 8) and belong to this model alone:
// the X11 layer maps command to Control, option to Alt (Mod1), control to Super (Mod4) and
// shift to Shift when it grabs a key. Unknown bits are kept as they are.
class ModifierFlags {
public:
    static const ModifierFlags command; // shown as Ctrl
    static const ModifierFlags option;  // shown as Alt
    static const ModifierFlags control; // shown as Super
    static const ModifierFlags shift;   // shown as Shift

    constexpr ModifierFlags() = default;
    constexpr explicit ModifierFlags(std::uint32_t rawValue) : raw_(rawValue) {}
    constexpr ModifierFlags(std::initializer_list<ModifierFlags> members) {
        for (ModifierFlags m : members)
            raw_ |= m.raw_;
    }

    constexpr std::uint32_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }

    constexpr bool contains(ModifierFlags member) const {
        return (raw_ & member.raw_) == member.raw_;
    }
    constexpr ModifierFlags unionWith(ModifierFlags other) const {
        return ModifierFlags(raw_ | other.raw_);
    }
    constexpr ModifierFlags intersection(ModifierFlags other) const {
        return ModifierFlags(raw_ & other.raw_);
    }
    constexpr ModifierFlags symmetricDifference(ModifierFlags other) const {
        return ModifierFlags(raw_ ^ other.raw_);
    }
    constexpr ModifierFlags subtracting(ModifierFlags other) const {
        return ModifierFlags(raw_ & ~other.raw_);
    }
    constexpr void insert(ModifierFlags member) { raw_ |= member.raw_; }
    constexpr void remove(ModifierFlags member) { raw_ &= ~member.raw_; }
    constexpr bool isSubset(ModifierFlags of) const { return (raw_ & ~of.raw_) == 0; }
    constexpr bool isSuperset(ModifierFlags of) const { return of.isSubset(*this); }
    constexpr bool isDisjoint(ModifierFlags with) const { return (raw_ & with.raw_) == 0; }

    constexpr ModifierFlags operator|(ModifierFlags other) const { return unionWith(other); }
    constexpr ModifierFlags operator&(ModifierFlags other) const { return intersection(other); }
    constexpr ModifierFlags operator^(ModifierFlags other) const {
        return symmetricDifference(other);
    }
    constexpr bool operator==(const ModifierFlags&) const = default;

    // The names of the members present, joined with "+", always in the order Ctrl, Alt,
    // Shift, Super whatever order they were added in ("Ctrl+Alt"); empty for the empty set.
    std::string symbols() const;

private:
    std::uint32_t raw_ = 0;
};

inline constexpr ModifierFlags ModifierFlags::command(1u);
inline constexpr ModifierFlags ModifierFlags::option(2u);
inline constexpr ModifierFlags ModifierFlags::control(4u);
inline constexpr ModifierFlags ModifierFlags::shift(8u);

} // namespace quillora
