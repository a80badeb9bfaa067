export { usePointerSplit } from "../lib/usePointerSplit";
