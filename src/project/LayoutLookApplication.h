#pragma once
// What applying a look in the editor produces for the layouts: the project settings with the look
// applied, the layout document after the look reached the scope's presentation, and where it went.
#include "layouts/LayoutDocumentState.h"
#include "model/EnumText.h"
#include "project/SettingsSnapshot.h"

#include <optional>

namespace qf {

// Which presentation of the selected format a look or a presentation edit is aimed at.
enum class LayoutLookScope { selectedFormatDefault, selectedFormatSection };

template <>
struct EnumText<LayoutLookScope> {
  static constexpr std::array cases{
      std::pair{LayoutLookScope::selectedFormatDefault, std::string_view("selectedFormatDefault")},
      std::pair{LayoutLookScope::selectedFormatSection, std::string_view("selectedFormatSection")},
  };
};

struct LayoutLookApplication {
  SettingsSnapshot settings;
  LayoutDocumentState layoutState;
  LayoutLookScope scope = LayoutLookScope::selectedFormatDefault;
  LayoutVariantID variantID;
  std::optional<Uuid> sectionID;  // present exactly for a section scope

  bool operator==(const LayoutLookApplication&) const = default;
};

}  // namespace qf

template <>
struct std::hash<qf::LayoutLookScope> {
  std::size_t operator()(qf::LayoutLookScope scope) const noexcept { return std::hash<std::string_view>{}(qf::toString(scope)); }
};
