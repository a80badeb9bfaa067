import { gridTable } from "../shared/Grid";

// The group grid's columns: header, sort key (as the model's sorts know them), starting width,
// and whether it aligns right.
export const GROUP_TABLE = gridTable([
  ["Group name", "groupName", 290],
  ["Group ID", "groupId", 190],
  ["Name tag", "name", 190],
  ["VPC", "vpcId", 190],
  ["In", "in", 64, true],
  ["Out", "out", 64, true],
  ["Description", "description", 200],
  ["Tags", "", 64],
]);
// The rule grids' widths; their headers are the rule section's.
export const RULE_COLUMNS = [
  { key: "c0", width: 56 },
  { key: "c1", width: 140 },
  { key: "c2", width: 72 },
  { key: "c3", width: 96 },
  { key: "c4", width: 250 },
  { key: "c5", width: 200 },
];
