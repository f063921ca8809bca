/*
 * Stamps event properties with the schema version and the session and project identifiers.
 */
#include "editing/EditorFunnelTelemetryContext.h"

namespace qf {

Json EditorFunnelTelemetryContext::analyticsProperties(Json properties) const {
  // An array or scalar is dropped, not wrapped.
  if (!properties.is_object()) properties = Json::object();
  properties["editor_funnel_schema_version"] = 1;
  properties["editor_session_id"] = editorSessionID;
  properties["recording_session_id"] = recordingSessionID;
  properties["project_id"] = projectID;
  return properties;
}

}  // namespace qf
