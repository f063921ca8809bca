/*
 * Relays the store's change signal as the preferences' own, so listeners need only this object.
 */
#include "app/AppSettingsPreferences.h"

namespace qf {

AppSettingsPreferences::AppSettingsPreferences(SettingsManager& settings, QObject* parent)
    : SettingsPreferences(parent), settings_(settings) {
  connect(&settings_, &SettingsManager::changed, this, &SettingsPreferences::changed);
}

}  // namespace qf
