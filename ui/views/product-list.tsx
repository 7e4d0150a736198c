import { CircleCheck, CircleQuestionMark, Download, Package, ShieldCheck, TriangleAlert } from 'lucide-preact';
import type { ProductRow, ProductStatus } from '../logic/page-records';
import { statusSummary } from '../logic/product-status';
import type { AppState } from '../logic/state';
import { useValue } from './use-value';

function StatusIcon({ status }: { status: ProductStatus }) {
  switch (status) {
    case 'update':
      return <Download size={17} class="status update" />;
    case 'installed':
      return <CircleCheck size={17} class="status ok" />;
    case 'newer-local':
      return <ShieldCheck size={17} class="status ok" />;
    case 'missing-release':
      return <TriangleAlert size={17} class="status warn" />;
    case 'not-installed':
      return <Package size={17} class="status muted" />;
    case 'unknown-version':
      return <CircleQuestionMark size={17} class="status muted" />;
  }
}

function ProductItem({ row, active, onSelect }: { row: ProductRow; active: boolean; onSelect: () => void }) {
  const { product } = row;
  return (
    <button type="button" class={active ? 'product-item active' : 'product-item'} aria-current={active} onClick={onSelect}>
      <span class="product-dot" style={{ backgroundColor: product.accent }} />
      <span class="product-text">
        <strong>{product.name}</strong>
        <span>{statusSummary(row)}</span>
      </span>
      <StatusIcon status={row.status} />
    </button>
  );
}

export function ProductList({ state }: { state: AppState }) {
  const rows = useValue(state.rows);
  const selected = useValue(state.selectedRow);
  return (
    <nav class="product-list" aria-label="Products">
      {rows.map((row) => (
        <ProductItem
          key={row.product.id}
          row={row}
          active={row.product.id === selected?.product.id}
          onSelect={() => (state.selectedProductId.value = row.product.id)}
        />
      ))}
    </nav>
  );
}
