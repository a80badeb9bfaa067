import type { ReactNode } from "react";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
} from "react";

export type ThemeSetting = "light" | "dark" | "system";
export type FontSize = "small" | "medium" | "large" | "x-large";

export const THEME_KEY = "stratodesk-theme";
export const FONT_SIZE_KEY = "stratodesk-font-size";

export const FONT_SCALE: Record<FontSize, number> = {
  small: 0.9,
  medium: 1,
  large: 1.15,
  "x-large": 1.3,
};

export const FONT_SIZE_LABELS: Record<FontSize, string> = {
  small: "Small",
  medium: "Normal",
  large: "Large",
  "x-large": "Extra Large",
};

interface Appearance {
  theme: ThemeSetting;
  resolvedTheme: "light" | "dark";
  setTheme: (theme: ThemeSetting) => void;
  toggleTheme: () => void;
  fontSize: FontSize;
  setFontSize: (size: FontSize) => void;
}

const AppearanceContext = createContext<Appearance | null>(null);

// Settings never fail the page: a storage error leaves the default in force.
function readSetting<T extends string>(
  key: string,
  allowed: readonly T[],
  fallback: T,
): T {
  try {
    const value = window.localStorage.getItem(key);
    return value !== null && (allowed as readonly string[]).includes(value)
      ? (value as T)
      : fallback;
  } catch {
    return fallback;
  }
}

function writeSetting(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Keeps working for this run.
  }
}

const prefersDark = () =>
  typeof window.matchMedia === "function" &&
  window.matchMedia("(prefers-color-scheme: dark)").matches;

export type AppearanceProviderProps = { children: ReactNode };

export function AppearanceProvider({ children }: AppearanceProviderProps) {
  const [theme, setThemeState] = useState<ThemeSetting>(() =>
    readSetting(THEME_KEY, ["light", "dark", "system"] as const, "system"),
  );
  const [fontSize, setFontSizeState] = useState<FontSize>(() =>
    readSetting(
      FONT_SIZE_KEY,
      ["small", "medium", "large", "x-large"] as const,
      "medium",
    ),
  );
  const [systemDark, setSystemDark] = useState(prefersDark);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-color-scheme: dark)");
    const onChange = () => setSystemDark(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  const resolvedTheme =
    theme === "system" ? (systemDark ? "dark" : "light") : theme;

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    root.classList.add(resolvedTheme);
  }, [resolvedTheme]);

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-font-size", fontSize);
    root.style.setProperty("--font-scale", String(FONT_SCALE[fontSize]));
  }, [fontSize]);

  const setTheme = useCallback((next: ThemeSetting) => {
    setThemeState(next);
    writeSetting(THEME_KEY, next);
  }, []);
  const setFontSize = useCallback((next: FontSize) => {
    setFontSizeState(next);
    writeSetting(FONT_SIZE_KEY, next);
  }, []);
  const toggleTheme = useCallback(
    () => setTheme(resolvedTheme === "light" ? "dark" : "light"),
    [resolvedTheme, setTheme],
  );

  const value = useMemo(
    () => ({
      theme,
      resolvedTheme,
      setTheme,
      toggleTheme,
      fontSize,
      setFontSize,
    }),
    [theme, resolvedTheme, setTheme, toggleTheme, fontSize, setFontSize],
  ) satisfies Appearance;

  return (
    <AppearanceContext.Provider value={value}>
      {children}
    </AppearanceContext.Provider>
  );
}

export function useAppearance(): Appearance {
  const value = useContext(AppearanceContext);
  if (!value)
    throw new Error("useAppearance must be used within an AppearanceProvider");
  return value;
}
