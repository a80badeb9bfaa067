import { QueryClientProvider } from "@tanstack/react-query";
import type { QueryClient } from "@tanstack/react-query";
import { PathPromptHost } from "../lib/components/PathPromptHost";
import { Toaster } from "../lib/components/Toaster";
import { TooltipProvider } from "../lib/components/Tooltip";
import type { ReactNode } from "react";
import { AppearanceProvider } from "./appearance";
import { appNotices, appProviders } from "./appProviders";
import { Shell } from "./Shell";

function NotFound() {
  return (
    <div className="flex h-screen items-center justify-center p-8">
      <div className="rounded-lg border border-border bg-card p-6">
        <h1 className="text-2xl font-bold">404 Page Not Found</h1>
        <p className="mt-2 text-muted-foreground">
          Did you forget to add the page to the router?
        </p>
      </div>
    </div>
  );
}

// The page is served at "/" (and as index.html by some hosts); everything else is a 404.
function Router() {
  const path = window.location.pathname;
  return path === "/" || path === "/index.html" ? <Shell /> : <NotFound />;
}

export type AppProps = { queryClient: QueryClient };

function AreaProviders({ children }: { children: ReactNode }) {
  return appProviders.reduceRight<ReactNode>(
    (inner, Provider) => <Provider>{inner}</Provider>,
    children,
  );
}

// Providers outermost first; the other areas' providers and notices come from appProviders.
export function App({ queryClient }: AppProps) {
  return (
    <QueryClientProvider client={queryClient}>
      <AppearanceProvider>
        <TooltipProvider>
          <AreaProviders>
            <Router />
            <Toaster />
            <PathPromptHost />
            {appNotices.map((Notice, index) => (
              <Notice key={index} />
            ))}
          </AreaProviders>
        </TooltipProvider>
      </AppearanceProvider>
    </QueryClientProvider>
  );
}
