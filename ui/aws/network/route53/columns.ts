import { gridTable } from "../shared/Grid";

// The hosted zone and record grids' columns: header, sort key (as the model's sorts know
// them), starting width, and whether it aligns right.
export const ZONE_TABLE = gridTable([
  ["Domain", "name", 300],
  ["Type", "type", 96],
  ["Zone ID", "id", 210],
  ["Records", "records", 84, true],
  ["Comment", "comment", 200],
]);
export const RECORD_TABLE = gridTable([
  ["Name", "name", 280],
  ["Type", "type", 70],
  ["TTL", "ttl", 70],
  ["Routing", "routing", 160],
  ["Value", "value", 320],
]);
