/*
 * Converts key events to and from their JSON objects. Decoding and writing use the same key names,
 * so a change to one side has to be made on the other.
 */
#include "model/KeyboardEvent.h"

namespace qf {

Decoded<KeyboardEvent> KeyboardEvent::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // The values are positional and must follow the field order of KeyboardEvent; the two optional
    // texts share a type, so swapping them would still compile.
    return KeyboardEvent{reader.required<double>("timestamp"),
                         reader.required<KeyboardEventType>("eventType"),
                         reader.required<std::uint16_t>("keyCode"),
                         reader.required<std::uint64_t>("modifierFlags"),
                         reader.optional<std::string>("characters"),
                         reader.optional<std::string>("charactersIgnoringModifiers"),
                         reader.required<bool>("isRepeat")};
  });
}

void to_json(Json& json, const KeyboardEvent& event) {
  json = Json{{"timestamp", event.timestamp},
              {"eventType", toString(event.eventType)},
              {"keyCode", event.keyCode},
              {"modifierFlags", event.modifierFlags},
              {"isRepeat", event.isRepeat}};
  // Absent texts leave their key out instead of writing null; an empty text is present and is
  // written.
  if (event.characters) json["characters"] = *event.characters;
  if (event.charactersIgnoringModifiers) json["charactersIgnoringModifiers"] = *event.charactersIgnoringModifiers;
}

}  // namespace qf
