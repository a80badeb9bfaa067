import { gridTable } from "../shared/Grid";

// The endpoint grid's columns: header, sort key (as the model's sorts know them), starting
// width, and whether it aligns right.
export const ENDPOINT_TABLE = gridTable([
  ["Name", "name", 220],
  ["Endpoint ID", "id", 210],
  ["Type", "type", 84],
  ["Service", "service", 280],
  ["VPC", "vpc", 190],
  ["State", "state", 84],
  ["Tags", "", 64],
]);
