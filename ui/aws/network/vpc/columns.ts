import { gridTable } from "../shared/Grid";

// The VPC and subnet grids' columns: header, sort key (as the model's sorts know them), starting
// width, and whether it aligns right.
export const VPC_TABLE = gridTable([
  ["Name", "name", 220],
  ["VPC ID", "id", 200],
  ["CIDR", "cidr", 160],
  ["Addresses", "addresses", 96, true],
  ["Owner", "owner", 150],
  ["State", "state", 84],
  ["Default", "default", 84],
  ["Tags", "", 64],
]);
export const SUBNET_TABLE = gridTable([
  ["Name", "name", 210],
  ["Subnet ID", "id", 240],
  ["CIDR", "cidr", 160],
  ["Range", "range", 250],
  ["Available", "available", 110, true],
  ["Zone", "az", 96],
  ["State", "state", 84],
  ["Tags", "", 64],
]);
