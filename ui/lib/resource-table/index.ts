export { ResourceTable } from "./ResourceTable";
export type { ResourceTableProps } from "./ResourceTable";
export { TableExportMenu } from "./TableExportMenu";
export { toTableData } from "./model";
export type { ResourceColumn, ResourceRow, TableData } from "./model";
