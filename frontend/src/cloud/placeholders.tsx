import { UserRound } from "lucide-react";
import { EmptyView } from "../app/EmptyView";

// Stand-ins for the backup service's screens until they are built.

export function AccountMenu() {
  return (
    <span data-screen="AccountMenu" className="flex h-6 w-6 items-center justify-center rounded-full text-text-muted">
      <UserRound size={14} />
    </span>
  );
}

export function CloudView() {
  return <EmptyView name="CloudView" />;
}
